// Conversions between RVAL and VAL of the nine record types, with the
// framework's Raw Soft Channel and Soft Channel device support.
#include <cmath>
#include <sstream>

#include "aiRecord.h"
#include "aoRecord.h"
#include "biRecord.h"
#include "boRecord.h"
#include "iocTestFixture.h"
#include "mbbiDirectRecord.h"
#include "mbbiRecord.h"
#include "mbboDirectRecord.h"
#include "mbboRecord.h"

namespace {

using ioctest::process;
using ioctest::shell;
using ioctest::snapshot;
using ioctest::startIoc;

// Returns VAL widened to unsigned, so instances for different record structures share one
// signature, unsigned (const char *), and can sit side by side as function pointers in the inputs
// table of BinaryAndMultiBitRecords.
template <typename R>
unsigned valOf(const char *record)
{
    return snapshot<R>(record).val;
}

// Does for RVAL what valOf does for VAL; the outputs table holds its instances for bo, mbbo and
// mbboDirect.
template <typename R>
unsigned rvalOf(const char *record)
{
    return static_cast<unsigned>(snapshot<R>(record).rval);
}

// Builds the record name of case i, e.g. "ai" and 3 give "ai3". The loop that writes the database
// and the loop that checks it both call this, which ties each record to its row.
std::string name(const char *prefix, size_t i)
{
    return std::string(prefix) + std::to_string(i);
}

TEST(Conversion, AnalogInputRawToEngineeringUnits)
{
    // The field list is split at blanks and then at '=', so a value here must not contain a blank.
    // First row traced: (1000 + 10) * 2 + 3 = 2023, then 2023 * 0.01 - 5 = 15.23.
    struct Case {
        const char *fields;
        double val;
    } cases[] = {
        // (RVAL + ROFF) * ASLO + AOFF, then * ESLO + EOFF
        {"INP=1000 ROFF=10 ASLO=2 AOFF=3 LINR=LINEAR ESLO=0.01 EOFF=-5", 15.23},
        {"INP=7 LINR=SLOPE ESLO=0.5 EOFF=1", 4.5},
        {"INP=-12", -12},
        {"INP=100 ASLO=0", 100},  // ASLO 0 means no adjustment
        {"INP=5 AOFF=0.5", 5.5},
        // LINEAR with the default ESLO and EOFF takes EGUL as the offset...
        {"INP=4095 LINR=LINEAR EGUL=-10", 4085},
        // ...SLOPE keeps its own EOFF
        {"INP=3 LINR=SLOPE EGUL=5", 3},
    };
    // All the cases go into one database text, one record per row, so the IOC is started once for
    // the whole table.
    std::ostringstream db;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        db << "record(ai, \"" << name("ai", i) << "\") {\n  field(DTYP, \"Raw Soft Channel\")\n";
        std::istringstream fields(cases[i].fields);
        std::string item;
        // Each item is cut at its first '=': "ROFF=10" becomes field(ROFF, "10").
        while (fields >> item)
            db << "  field(" << item.substr(0, item.find('=')) << ", \"" << item.substr(item.find('=') + 1)
               << "\")\n";
        db << "}\n";
    }
    startIoc(db.str());
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        // The conversion runs when the record is processed, so the snapshot has to be taken after
        // this call.
        process(name("ai", i).c_str());
        aiRecord r = snapshot<aiRecord>(name("ai", i).c_str());
        // A tolerance is needed because factors such as 0.01 have no exact binary form.
        EXPECT_NEAR(r.val, cases[i].val, 1e-9) << cases[i].fields;
        // A successful conversion must also clear UDF and leave the record without an alarm.
        EXPECT_EQ(r.udf, 0) << cases[i].fields;
        EXPECT_EQ(r.sevr, 0) << cases[i].fields;
    }
}

TEST(Conversion, AnalogOutputEngineeringUnitsToRaw)
{
    // First row traced: (30 - 2) / 0.1 = 280, (280 - 1) / 0.5 = 558, 558 - 3 = 555. In the second
    // row 500 is first cut to DRVH: (100 - 2) / 0.1 = 980, 979 / 0.5 = 1958, 1958 - 3 = 1955.
    struct Case {
        const char *fields;
        const char *put;
        // RVAL is a signed 32-bit integer. Its lowest value is written as -2147483647 - 1 because
        // 2147483648 does not fit a 32-bit int before the minus sign is applied.
        epicsInt32 rval;
        // OVAL is the value after the drive limits but before the raw conversion: a put of 500
        // gives 100, while 1e10 stays whole here although RVAL saturates.
        double oval;
    } cases[] = {
        // ((VAL - EOFF) / ESLO - AOFF) / ASLO - ROFF, rounded
        {"LINR=LINEAR ESLO=0.1 EOFF=2 ASLO=0.5 AOFF=1 ROFF=3 DRVH=100 DRVL=-100", "30", 555, 30},
        {"LINR=LINEAR ESLO=0.1 EOFF=2 ASLO=0.5 AOFF=1 ROFF=3 DRVH=100 DRVL=-100", "500", 1955, 100},
        {"LINR=LINEAR ESLO=0.1 EOFF=2 ASLO=0.5 AOFF=1 ROFF=3 DRVH=100 DRVL=-100", "-500", -2045, -100},
        {"", "2.5", 3, 2.5},          // half away from zero
        {"", "-2.5", -3, -2.5},
        {"", "1e10", 2147483647, 1e10},  // saturated
        {"", "-1e10", -2147483647 - 1, -1e10},
        {"LINR=LINEAR ESLO=0", "7", 0, 7},  // no slope: no raw value
        {"DRVH=0 DRVL=0", "1000", 1000, 1000},  // no drive limits unless DRVH > DRVL
    };
    std::ostringstream db;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        db << "record(ao, \"" << name("ao", i) << "\") {\n  field(DTYP, \"Raw Soft Channel\")\n";
        std::istringstream fields(cases[i].fields);
        std::string item;
        // A row with an empty field list never enters this loop, so its record keeps the default
        // of each field but DTYP.
        while (fields >> item)
            db << "  field(" << item.substr(0, item.find('=')) << ", \"" << item.substr(item.find('=') + 1)
               << "\")\n";
        db << "}\n";
    }
    startIoc(db.str());
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        // A record name without a field means VAL, and a put to VAL processes the passive record,
        // so RVAL and OVAL are up to date when the snapshot is taken.
        shell("dbpf " + name("ao", i) + " " + cases[i].put);
        aoRecord r = snapshot<aoRecord>(name("ao", i).c_str());
        EXPECT_EQ(r.rval, cases[i].rval) << cases[i].fields << " <- " << cases[i].put;
        EXPECT_DOUBLE_EQ(r.oval, cases[i].oval) << cases[i].fields << " <- " << cases[i].put;
    }
}

TEST(Conversion, OutputRateOfChangeLimitsEachStep)
{
    // The constant DOL gives the record its starting value of 2, from which the first step is
    // counted.
    startIoc("record(ao, \"roc\") {\n  field(OROC, \"5\")\n  field(DOL, \"2\")\n}\n");
    struct Step {
        const char *put;
        // Every row starts from the OVAL the row before it left, so their order matters. With OROC
        // 5 the output goes 2, 7, 12, 17, then 20 because only 3 remain; 18 is within reach at
        // once, and the put of 0 gets only as far as 18 - 5 = 13.
        double oval;
    } steps[] = {{"20", 7}, {"20", 12}, {"20", 17}, {"20", 20}, {"18", 18}, {"0", 13}};
    for (const Step &s : steps) {
        shell(std::string("dbpf roc ") + s.put);
        aoRecord r = snapshot<aoRecord>("roc");
        EXPECT_DOUBLE_EQ(r.oval, s.oval) << s.put;
        // The limit acts on OVAL only; VAL keeps the full value that was put.
        EXPECT_DOUBLE_EQ(r.val, std::strtod(s.put, nullptr));
    }
}

TEST(Conversion, BinaryAndMultiBitRecords)
{
    // The constant INP links supply the raw values of the input records. For mbbiShift 4660 is
    // 0x1234, so a shift by 8 leaves 0x12.
    startIoc(R"(
record(bi, "biZero")   { field(DTYP, "Raw Soft Channel") field(INP, "0") }
record(bi, "biFour")   { field(DTYP, "Raw Soft Channel") field(INP, "4") field(MASK, "1") }
record(bo, "boPlain")  { field(DTYP, "Raw Soft Channel") }
record(bo, "boMask")   { field(DTYP, "Raw Soft Channel") field(MASK, "0x10") }
record(mbbi, "mbbiStates") {
    field(DTYP, "Raw Soft Channel") field(INP, "52") field(NOBT, "3") field(SHFT, "4")
    field(ONVL, "1") field(TWVL, "2") field(THVL, "3")
}
record(mbbi, "mbbiPlain")   { field(DTYP, "Raw Soft Channel") field(INP, "29") field(NOBT, "4") }
record(mbbi, "mbbiUnknown") { field(DTYP, "Raw Soft Channel") field(INP, "9") field(ZRVL, "1") field(ONVL, "2") }
record(mbbi, "mbbiShift")   { field(DTYP, "Raw Soft Channel") field(INP, "4660") field(SHFT, "8") }
record(mbbo, "mbboStates") {
    field(DTYP, "Raw Soft Channel") field(SHFT, "1") field(NOBT, "4")
    field(ZRVL, "1") field(ONVL, "2") field(TWVL, "4") field(THVL, "8")
    field(ZRST, "s0") field(ONST, "s1") field(TWST, "s2") field(THST, "s3")
}
record(mbbo, "mbboPlain")        { field(SHFT, "2") }
record(mbbiDirect, "mbbiDRaw")   { field(DTYP, "Raw Soft Channel") field(INP, "255") field(NOBT, "4") field(SHFT, "2") }
record(mbboDirect, "mbboDRaw")   { field(DTYP, "Raw Soft Channel") field(NOBT, "8") field(SHFT, "3") }
)");
    struct Input {
        const char *name;
        // Points to the valOf instance for the record's own type; a mismatch would read VAL at the
        // wrong offset of another structure.
        unsigned (*val)(const char *);
        unsigned expected;
    } inputs[] = {
        // any non-zero RVAL is 1; MASK is not applied
        {"biZero", valOf<biRecord>, 0},
        {"biFour", valOf<biRecord>, 1},
        {"mbbiStates", valOf<mbbiRecord>, 3},       // (52 & 0x70) >> 4 = 3, the fourth state's value
        {"mbbiPlain", valOf<mbbiRecord>, 13},       // 29 & 0xF
        {"mbbiUnknown", valOf<mbbiRecord>, 65535},  // no state has the value 9
        {"mbbiShift", valOf<mbbiRecord>, 0x12},     // NOBT 0: every bit, shifted
        {"mbbiDRaw", valOf<mbbiDirectRecord>, 15},  // (255 & 0x3C) >> 2
    };
    for (const Input &in : inputs) {
        process(in.name);
        EXPECT_EQ(in.val(in.name), in.expected) << in.name;
    }
    // Rows run in order on the same records, and the two mbboDRaw rows depend on it: the first put
    // takes the record out of its undefined state, and only the second shows the plain conversion,
    // 5 << 3 = 40. For mbboStates the put is a state index, not a raw value: 3 selects THVL, 8,
    // and 8 << 1 = 16.
    struct Output {
        const char *name;
        unsigned (*rval)(const char *);
        const char *put;
        unsigned expected;
    } outputs[] = {
        {"boPlain", rvalOf<boRecord>, "1", 1},
        {"boPlain", rvalOf<boRecord>, "0", 0},
        {"boMask", rvalOf<boRecord>, "1", 0x10},
        {"boMask", rvalOf<boRecord>, "0", 0},
        {"mbboStates", rvalOf<mbboRecord>, "2", 8},  // TWVL 4 << 1
        {"mbboStates", rvalOf<mbboRecord>, "3", 16},
        {"mbboPlain", rvalOf<mbboRecord>, "3", 12},  // no states: VAL << 2
        // Leaving the initial INVALID (UDF) alarm in supervisory mode the
        // bits B0..BF, all 0, override the first VAL put.
        {"mbboDRaw", rvalOf<mbboDirectRecord>, "5", 0},
        {"mbboDRaw", rvalOf<mbboDirectRecord>, "5", 40},
    };
    for (const Output &o : outputs) {
        shell(std::string("dbpf ") + o.name + " " + o.put);
        EXPECT_EQ(o.rval(o.name), o.expected) << o.name << " <- " << o.put;
    }
}

TEST(Conversion, MultiBitMaskFollowsNobtBeforeDeviceInit)
{
    // Nothing is processed in this test, so the masks checked below come from initialisation
    // alone.
    startIoc(R"(
record(mbbi, "i4")        { field(DTYP, "Test") field(INP, "@") field(NOBT, "4") }
record(mbbiDirect, "d12") { field(DTYP, "Test") field(INP, "@") field(NOBT, "12") }
record(mbbo, "o1")        { field(DTYP, "Test") field(OUT, "@") field(NOBT, "1") }
record(mbboDirect, "od0") { field(DTYP, "Test") field(OUT, "@") }
record(mbbi, "raw")       { field(DTYP, "Raw Soft Channel") field(NOBT, "2") field(SHFT, "3") }
)");
    // NOBT n gives a mask of n low bits, (1 << 4) - 1 = 0xF here, and it must be set before device
    // support's init_record runs, since that is when maskAtInit is taken. Without NOBT, as in od0,
    // the mask is 0.
    EXPECT_EQ(ioctest::seen("i4").maskAtInit, 0xFu);
    EXPECT_EQ(ioctest::seen("d12").maskAtInit, 0xFFFu);
    EXPECT_EQ(ioctest::seen("o1").maskAtInit, 1u);
    EXPECT_EQ(ioctest::seen("od0").maskAtInit, 0u);
    // Raw Soft Channel then moves the mask to the SHFT position.
    EXPECT_EQ(snapshot<mbbiRecord>("raw").mask, 0x18u);
    // SHFT itself is left as configured while the mask moves: two bits, 0x3, shifted by 3 give
    // 0x18.
    EXPECT_EQ(snapshot<mbbiRecord>("raw").shft, 3);
}

}  // namespace
