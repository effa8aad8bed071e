// recGbl: record errors, alarm raising and resetting, time stamps and
// forward links.
#include <gtest/gtest.h>

#include <cerrno>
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

/* The lines the framework's recGblRecordError prints (taken from it): the
 * status as its symbol table names it, errno for status 0, nothing for a
 * negative one; then an empty line. */
TEST(RecGbl, RecordErrorPrintsAsTheFramework)
{
    // The text depends on both status and errno. A status splits into two halves of 16 bits, so
    // (811 << 16) | 2 prints as (811,2) when it has no name. The last two rows differ in how they
    // reach the same line: status 0 with no errno, and a negative status with errno set but
    // ignored.
    struct Case {
        long status;
        int error;      // errno at the call
        const char *line;
    } cases[] = {
        {S_dev_badInpType, 0, "Bad INP link type PV: bus0:ai1 devAiCan (init_record) Illegal INP field\n\n"},
        {S_dev_badInitRet, 0, "Bad init_rec return value  PV: bus0:ai1 devAiCan (init_record) Illegal INP field\n\n"},
        {S_dev_noDevSup, 0, "SDR_DEVSUP: Device support missing PV: bus0:ai1 devAiCan (init_record) Illegal INP field\n\n"},
        {(811 << 16) | 2, 0, "status = (811,2) not in symbol table PV: bus0:ai1 devAiCan (init_record) Illegal INP field\n\n"},
        {0, EIO, "Input/output error PV: bus0:ai1 devAiCan (init_record) Illegal INP field\n\n"},
        {0, 0, "PV: bus0:ai1 devAiCan (init_record) Illegal INP field\n\n"},
        {-1, EIO, "PV: bus0:ai1 devAiCan (init_record) Illegal INP field\n\n"},
    };
    dbCommon rec{};
    std::strcpy(rec.name, "bus0:ai1");
    for (const Case &c : cases) {
        testing::internal::CaptureStderr();
        // Set after the capture has started, as starting it makes system calls that may change
        // errno themselves.
        errno = c.error;
        recGblRecordError(c.status, &rec, "devAiCan (init_record) Illegal INP field");
        // Fetching the text also ends the capture, so the next turn can start a new one.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line) << "status " << c.status;
    }
}

TEST(RecGbl, SetSevrRaisesOnly)
{
    // A pending alarm gives way only to a strictly higher severity. Row three asks for INVALID
    // against INVALID and keeps COMM_ALARM, so the first cause at a severity stays. In the last
    // row NO_ALARM is not higher than NO_ALARM, so the status READ_ALARM is not stored either.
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
    // The result is nonzero when the reset changed the record's alarm.
    EXPECT_NE(recGblResetAlarms(&rec), 0u);
    EXPECT_EQ(rec.stat, COMM_ALARM);
    EXPECT_EQ(rec.sevr, INVALID_ALARM);
    // The pending pair starts again from no alarm, so that the next pass reports only what it
    // raises itself.
    EXPECT_EQ(rec.nsta, 0);
    EXPECT_EQ(rec.nsev, 0);
    // The same alarm raised again equals the current one, so the reset after it reports nothing.
    recGblSetSevr(&rec, COMM_ALARM, INVALID_ALARM);
    EXPECT_EQ(recGblResetAlarms(&rec), 0u);  // no change
    EXPECT_NE(recGblResetAlarms(&rec), 0u);  // cleared
    EXPECT_EQ(rec.sevr, NO_ALARM);
}

TEST(RecGbl, TimeStampKeepsDeviceTimeOnlyForTseMinusTwo)
{
    dbCommon rec{};
    rec.tse = -2;
    // A small value that cannot be mistaken for a reading of the host's clock.
    rec.time.secPastEpoch = 12;
    recGblGetTimeStamp(&rec);
    EXPECT_EQ(rec.time.secPastEpoch, 12u);
    rec.tse = 0;
    recGblGetTimeStamp(&rec);
    // The seconds count from the start of 1990, so this test needs a host clock that is set to a
    // later date than that limit.
    EXPECT_GT(rec.time.secPastEpoch, 1000000000u);  // after 2021
}

int forwardProcessed = 0;
// Stands in for a record type's process entry and only counts its calls.
long countProcess(dbCommon *)
{
    forwardProcessed++;
    return 0;
}

TEST(RecGbl, FwdLinkProcessesTheLinkedRecord)
{
    static struct rset countRset = {};
    // Cast by way of void (*)(), which GCC's function-cast warning accepts as matching any
    // function type.
    countRset.process = reinterpret_cast<RECSUPFUN>(reinterpret_cast<void (*)()>(countProcess));
    dbCommon target{};
    target.rset = &countRset;
    // A record is disabled when disa equals disv. Both are 0 in a zeroed record, so without this
    // the target would not be processed.
    target.disv = 1;
    dbCommon rec{};
    // Set beforehand so that the call can be seen to clear it, even with no link to follow.
    rec.putf = 1;
    recGblFwdLink(&rec);  // CONSTANT: nothing
    EXPECT_EQ(forwardProcessed, 0);
    EXPECT_EQ(rec.putf, 0);
    rec.flnk.type = DB_LINK;
    // The link is resolved by hand: pvt points straight at the target record.
    rec.flnk.value.pv_link.pvt = &target;
    recGblFwdLink(&rec);
    EXPECT_EQ(forwardProcessed, 1);
}

}  // namespace
