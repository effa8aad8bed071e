// What record support does with the results of device support: read
// routines returning 0 (convert RVAL), 2 (device set VAL) or an error,
// and output init_record returning 0 (RVAL to VAL), 2 or an error.
#include <cstring>

#include "aiRecord.h"
#include "aoRecord.h"
#include "biRecord.h"
#include "boRecord.h"
#include "dbAccessDefs.h"
#include "devSup.h"
#include "iocTestFixture.h"
#include "mbbiDirectRecord.h"
#include "mbbiRecord.h"
#include "mbboDirectRecord.h"
#include "mbboRecord.h"
#include "stringinRecord.h"

namespace {

using ioctest::snapshot;
using ioctest::startIoc;

// Calls dbProcess directly to get the status that record support returns. dbProcess expects its
// caller to hold the record's scan lock, hence the lock and unlock around it.
long processStatus(const char *name)
{
    dbCommon *precord = ioctest::record(name);
    dbScanLock(precord);
    long status = dbProcess(precord);
    dbScanUnlock(precord);
    return status;
}

TEST(DeviceResult, ReadResultDecidesConversion)
{
    // The text after '@' tells the test device support what to do: io is the result its read
    // routine returns, and val and rval are the values it stores. Where both are given they
    // disagree on purpose: biDeviceVal would end at 1 instead of 0 if RVAL 3 were converted after
    // all.
    startIoc(R"(
record(ai, "aiConvert")      { field(DTYP, "Test") field(INP, "@io=0 rval=10") field(ASLO, "2") }
record(ai, "aiDeviceVal")    { field(DTYP, "Test") field(INP, "@io=2 val=5 rval=10") }
record(ai, "aiNothing")      { field(DTYP, "Test") field(INP, "@io=2") }
record(ai, "aiError")        { field(DTYP, "Test") field(INP, "@io=-7 rval=10") }
record(bi, "biConvert")      { field(DTYP, "Test") field(INP, "@io=0 rval=3") }
record(bi, "biDeviceVal")    { field(DTYP, "Test") field(INP, "@io=2 val=0 rval=3") }
record(mbbi, "mbbiConvert")  { field(DTYP, "Test") field(INP, "@io=0 rval=12") field(SHFT, "2") }
record(mbbiDirect, "mdConvert") { field(DTYP, "Test") field(INP, "@io=0 rval=12") field(SHFT, "2") }
record(stringin, "siDevice") { field(DTYP, "Test") field(INP, "@val=text") }
)");
    struct Case {
        const char *record;
        long status;
        double val;
        // UDF separates a real 0 from no value: biDeviceVal and aiNothing both end with VAL 0 and
        // status 0, but only the first is defined.
        epicsUInt8 udf;
    } cases[] = {
        {"aiConvert", 0, 20, 0},   // RVAL * ASLO
        {"aiDeviceVal", 0, 5, 0},  // 2 means success without conversion
        {"aiNothing", 0, 0, 1},    // the device left VAL (and UDF) alone
        {"aiError", -7, 0, 1},     // returned as is, no conversion
        {"biConvert", 0, 1, 0},
        {"biDeviceVal", 0, 0, 0},
        {"mbbiConvert", 0, 3, 0},
        {"mdConvert", 0, 3, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(processStatus(c.record), c.status) << c.record;
        double val = 0;
        std::string n = c.record;
        // VAL has another type and offset in each record structure, so the name's prefix selects
        // the structure to read. A new row must keep to these prefixes; a name that matches none
        // is read as mbbiDirect, as mdConvert is.
        if (n.compare(0, 2, "ai") == 0)
            val = snapshot<aiRecord>(c.record).val;
        else if (n.compare(0, 2, "bi") == 0)
            val = snapshot<biRecord>(c.record).val;
        else if (n.compare(0, 4, "mbbi") == 0)
            val = snapshot<mbbiRecord>(c.record).val;
        else
            val = snapshot<mbbiDirectRecord>(c.record).val;
        EXPECT_DOUBLE_EQ(val, c.val) << c.record;
        // UDF is among the common fields at the start of every record, so dbCommon serves for all
        // the types.
        EXPECT_EQ(snapshot<dbCommon>(c.record).udf, c.udf) << c.record;
    }
    // Kept out of the table because its VAL is a string, which the double column cannot hold.
    EXPECT_EQ(processStatus("siDevice"), 0);
    EXPECT_STREQ(snapshot<stringinRecord>("siDevice").val, "text");
}

TEST(DeviceResult, OutputInitRecordResults)
{
    std::string errors;
    // Here init is the result of the device's init_record. No record is processed afterwards, so
    // the values checked below were all set during iocInit.
    startIoc(R"(
record(ao, "aoConvert")   { field(DTYP, "Test") field(OUT, "@init=0 rval=100") field(ASLO, "0.5") field(AOFF, "1") }
record(ao, "aoKeep")      { field(DTYP, "Test") field(OUT, "@init=2 rval=100") }
record(ao, "aoBad")       { field(DTYP, "Test") field(OUT, "@init=5") }
record(bo, "boConvert")   { field(DTYP, "Test") field(OUT, "@init=0 rval=4") }
record(bo, "boBad")       { field(DTYP, "Test") field(OUT, "@init=7") }
record(mbbo, "mbboConvert") {
    field(DTYP, "Test") field(OUT, "@init=0 rval=16") field(SHFT, "1")
    field(ZRVL, "1") field(ONVL, "2") field(TWVL, "4") field(THVL, "8")
}
record(mbbo, "mbboIgnored") { field(DTYP, "Test") field(OUT, "@init=9") }
record(mbboDirect, "mdConvert") { field(DTYP, "Test") field(OUT, "@init=0 rval=48") field(SHFT, "4") }
)", nullptr, &errors);
    aoRecord ao = snapshot<aoRecord>("aoConvert");
    EXPECT_DOUBLE_EQ(ao.val, 51);  // 100 * 0.5 + 1
    EXPECT_DOUBLE_EQ(ao.oval, 51);
    EXPECT_EQ(ao.udf, 0);
    // With result 2 the RVAL of 100 is not converted back, so VAL stays 0 and the record stays
    // undefined.
    aoRecord keep = snapshot<aoRecord>("aoKeep");
    EXPECT_DOUBLE_EQ(keep.val, 0);
    EXPECT_EQ(keep.udf, 1);
    // The raw 4 counts only as non-zero, so VAL becomes 1, and RVAL is then worked out afresh from
    // it, which loses the 4.
    boRecord bo = snapshot<boRecord>("boConvert");
    EXPECT_EQ(bo.val, 1);
    EXPECT_EQ(bo.rval, 1u);  // RVAL again from VAL (no MASK)
    EXPECT_EQ(bo.udf, 0);
    mbboRecord mbbo = snapshot<mbboRecord>("mbboConvert");
    EXPECT_EQ(mbbo.val, 3);  // (16 >> 1) is THVL
    // The way back gives the same raw value: state 3 is 8, and 8 << 1 = 16.
    EXPECT_EQ(mbbo.rval, 16u);
    mbboDirectRecord md = snapshot<mbboDirectRecord>("mdConvert");
    // 48 >> 4 = 3, and 3 << 4 restores the 48 checked next.
    EXPECT_EQ(md.val, 3);
    EXPECT_EQ(md.rval, 48u);
    // ao refuses other results with S_dev_badInitRet, bo returns them;
    // mbbo ignores them. Two records failed.
    EXPECT_NE(errors.find("Bad init_rec return value  PV: aoBad ao: init_record\n"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("mbboIgnored"), std::string::npos) << errors;
    // The two are aoBad and boBad; a third would mean that mbboIgnored was refused as well.
    EXPECT_NE(errors.find("iocInit: 2 records failed to initialise"), std::string::npos) << errors;
}

TEST(DeviceResult, MissingDeviceSupportFailsTheRecordsUsingIt)
{
    hostIocRegister();
    // The comment takes the first line of the file, which puts the device entry on the second, the
    // line number the message must name.
    ioctest::TempFile dbd("# nothing exports this table\ndevice(ai, INST_IO, devMissing, \"Missing\")\n", ".dbd");
    // Google Test allows one capture of standard error at a time, so each one has to be ended
    // before the next begins.
    testing::internal::CaptureStderr();
    EXPECT_NE(dbLoadDatabase(dbd.path().c_str(), nullptr, nullptr), 0);
    std::string loadErrors = testing::internal::GetCapturedStderr();
    EXPECT_NE(loadErrors.find("\"devMissing\" not found"), std::string::npos) << loadErrors;
    EXPECT_NE(loadErrors.find("line 2"), std::string::npos) << loadErrors;

    std::string errors;
    // Although the load above reported an error, the device choice "Missing" exists, so the record
    // can name it and the failure shows only when the record is initialised.
    startIoc("record(ai, \"orphan\") { field(DTYP, \"Missing\") field(INP, \"@x\") }\n", nullptr, &errors);
    EXPECT_NE(errors.find("Missing device support entry table PV: orphan ai: init_record\n"), std::string::npos) << errors;
    EXPECT_NE(errors.find("1 record failed"), std::string::npos) << errors;
    // This capture only keeps the expected message out of the test's output; its text is dropped.
    testing::internal::CaptureStderr();
    EXPECT_EQ(processStatus("orphan"), S_dev_missingSup);
    testing::internal::GetCapturedStderr();
    // While PACT is 1, dbProcess takes the record as busy and does not call its process routine
    // again.
    EXPECT_EQ(snapshot<dbCommon>("orphan").pact, 1);  // so that the error shows once
}

}  // namespace
