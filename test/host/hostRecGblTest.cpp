// recGbl: record errors, alarm raising and resetting, time stamps and
// forward links.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "alarm.h"
#include "dbAccess.h"
#include "dbCommon.h"
#include "devLib.h"
#include "devSup.h"
#include "recGbl.h"
#include "recSup.h"

namespace {

TEST(RecGbl, RecordErrorPrintsOneLineWithStatusNameAndText)
{
    dbCommon rec{};
    std::strcpy(rec.name, "bus0:ai1");
    testing::internal::CaptureStderr();
    recGblRecordError(S_dev_badInpType, &rec, "devAiCan (init_record) Illegal INP field");
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("33030151"), std::string::npos) << out;
    EXPECT_NE(out.find("bus0:ai1"), std::string::npos) << out;
    EXPECT_NE(out.find("devAiCan (init_record) Illegal INP field"), std::string::npos) << out;
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
}

TEST(RecGbl, SetSevrRaisesOnly)
{
    struct Case {
        epicsEnum16 nsev, nsta;      // pending before
        int sta, sev;                // asked for
        bool raised;
        epicsEnum16 nsevAfter, nstaAfter;
    } cases[] = {
        {NO_ALARM, NO_ALARM, COMM_ALARM, INVALID_ALARM, true, INVALID_ALARM, COMM_ALARM},
        {MINOR_ALARM, HIGH_ALARM, TIMEOUT_ALARM, MAJOR_ALARM, true, MAJOR_ALARM, TIMEOUT_ALARM},
        {INVALID_ALARM, COMM_ALARM, TIMEOUT_ALARM, INVALID_ALARM, false, INVALID_ALARM, COMM_ALARM},
        {INVALID_ALARM, UDF_ALARM, WRITE_ALARM, MINOR_ALARM, false, INVALID_ALARM, UDF_ALARM},
        {NO_ALARM, NO_ALARM, READ_ALARM, NO_ALARM, false, NO_ALARM, NO_ALARM},
    };
    for (const Case &c : cases) {
        dbCommon rec{};
        rec.nsev = c.nsev;
        rec.nsta = c.nsta;
        bool raised = recGblSetSevr(&rec, c.sta, c.sev);
        EXPECT_EQ(raised, c.raised) << c.sta << "/" << c.sev;
        EXPECT_EQ(rec.nsev, c.nsevAfter);
        EXPECT_EQ(rec.nsta, c.nstaAfter);
    }
}

TEST(RecGbl, ResetAlarmsMovesNewAlarmToCurrent)
{
    dbCommon rec{};
    recGblSetSevr(&rec, COMM_ALARM, INVALID_ALARM);
    EXPECT_NE(recGblResetAlarms(&rec), 0u);
    EXPECT_EQ(rec.stat, COMM_ALARM);
    EXPECT_EQ(rec.sevr, INVALID_ALARM);
    EXPECT_EQ(rec.nsta, 0);
    EXPECT_EQ(rec.nsev, 0);
    recGblSetSevr(&rec, COMM_ALARM, INVALID_ALARM);
    EXPECT_EQ(recGblResetAlarms(&rec), 0u);  // no change
    EXPECT_NE(recGblResetAlarms(&rec), 0u);  // cleared
    EXPECT_EQ(rec.sevr, NO_ALARM);
}

TEST(RecGbl, TimeStampKeepsDeviceTimeOnlyForTseMinusTwo)
{
    dbCommon rec{};
    rec.tse = -2;
    rec.time.secPastEpoch = 12;
    recGblGetTimeStamp(&rec);
    EXPECT_EQ(rec.time.secPastEpoch, 12u);
    rec.tse = 0;
    recGblGetTimeStamp(&rec);
    EXPECT_GT(rec.time.secPastEpoch, 1000000000u);  // after 2021
}

int forwardProcessed = 0;
long countProcess(dbCommon *)
{
    forwardProcessed++;
    return 0;
}

TEST(RecGbl, FwdLinkProcessesTheLinkedRecord)
{
    static struct rset countRset = {};
    countRset.process = reinterpret_cast<RECSUPFUN>(reinterpret_cast<void (*)()>(countProcess));
    dbCommon target{};
    target.rset = &countRset;
    target.disv = 1;
    dbCommon rec{};
    rec.putf = 1;
    recGblFwdLink(&rec);  // CONSTANT: nothing
    EXPECT_EQ(forwardProcessed, 0);
    EXPECT_EQ(rec.putf, 0);
    rec.flnk.type = DB_LINK;
    rec.flnk.value.pv_link.pvt = &target;
    recGblFwdLink(&rec);
    EXPECT_EQ(forwardProcessed, 1);
}

}  // namespace
