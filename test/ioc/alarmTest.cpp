// Alarms: the new alarm raised during processing becomes the alarm at its
// end; UDF alarms as each record type raises them; limit alarms with
// hysteresis; state and change-of-state alarms.
#include "alarm.h"
#include "iocTestFixture.h"

namespace {

using ioctest::process;
using ioctest::shell;
using ioctest::snapshot;
using ioctest::startIoc;

// The current alarm of a record, as the table-driven tests compare it. Those tests load a small
// database, put a value or process a record through the shell or fixture, and then read the alarm
// back; a step may depend on the alarm the step before it left, so the order of the rows matters
// wherever they share a record.
struct Alarm {
    epicsEnum16 stat, sevr;
};

// Takes both fields from one snapshot, so that status and severity belong to the same moment.
Alarm alarmOf(const char *record)
{
    dbCommon r = snapshot<dbCommon>(record);
    return Alarm{r.stat, r.sevr};
}

TEST(Alarm, NewAlarmBecomesTheAlarmWhenProcessingEnds)
{
    // The test device raises the alarm given in INP as status,severity: 1,2 is READ_ALARM with
    // MAJOR and 9,3 is COMM_ALARM with INVALID. A record marked async stays active until
    // complete() is called for it.
    startIoc(R"(
record(ai, "read")  { field(DTYP, "Test") field(INP, "@alarm=1,2 val=1") }
record(ai, "async") { field(DTYP, "Test") field(INP, "@alarm=9,3 async val=2") }
record(ai, "clean") { field(DTYP, "Test") field(INP, "@val=3") }
)");
    process("read");
    dbCommon r = snapshot<dbCommon>("read");
    EXPECT_EQ(r.stat, READ_ALARM);
    EXPECT_EQ(r.sevr, MAJOR_ALARM);
    // Moving the alarm over also empties the pending pair, so the next pass starts without an
    // alarm.
    EXPECT_EQ(r.nsta, 0);
    EXPECT_EQ(r.nsev, 0);

    // While the device is busy the new alarm waits in NSTA/NSEV.
    process("async");
    dbCommon pending = snapshot<dbCommon>("async");
    // The first pass has only started the device, so the record is still active and its alarm has
    // not been moved yet.
    EXPECT_EQ(pending.pact, 1);
    EXPECT_EQ(pending.nsta, COMM_ALARM);
    EXPECT_EQ(pending.nsev, INVALID_ALARM);
    EXPECT_EQ(pending.stat, UDF_ALARM);  // as initialised
    ioctest::complete("async");
    // This can return while the completion is still processing the record, so the snapshot has to
    // wait for the lock below.
    ASSERT_TRUE(ioctest::waitForIo("async", 2));
    dbCommon *precord = ioctest::record("async");
    dbScanLock(precord);  // the completion holds the lock until it is done
    dbScanUnlock(precord);
    dbCommon done = snapshot<dbCommon>("async");
    EXPECT_EQ(done.pact, 0);
    EXPECT_EQ(done.stat, COMM_ALARM);
    EXPECT_EQ(done.sevr, INVALID_ALARM);
    EXPECT_EQ(done.nsev, 0);

    // Processing without an alarm also clears the UDF alarm that the record was initialised with.
    process("clean");
    EXPECT_EQ(alarmOf("clean").sevr, NO_ALARM);
    EXPECT_EQ(alarmOf("clean").stat, NO_ALARM);
}

TEST(Alarm, UndefinedValuesAsEachRecordTypeRaisesThem)
{
    startIoc(R"(
record(ai, "aiNoInp")        { }
record(ai, "aiConst")        { field(INP, "3") }
record(ai, "aiIdle")         { field(INP, "3") }
record(ai, "aiPut")          { }
record(ao, "aoNoDol")        { }
record(bi, "biNoInp")        { }
record(bo, "boNoDol")        { }
record(mbbi, "mbbiNoInp")    { }
record(mbbo, "mbboNoDol")    { }
record(mbbiDirect, "mbbiDNoInp") { }
record(stringin, "siNoInp")  { }
)");
    // The rows have a record each and do not affect one another. aiConst and aiIdle are set up
    // alike and differ only in being processed: the constant clears UDF at initialisation, but the
    // initial alarm stays until a pass resets it. UDF and the alarm are therefore checked
    // separately.
    struct Case {
        const char *record;
        const char *action;  // "process", "put" (VAL 5), or nothing
        epicsEnum16 stat, sevr;
        epicsUInt8 udf;
    } cases[] = {
        {"aiNoInp", "process", UDF_ALARM, INVALID_ALARM, 1},
        {"aiConst", "process", NO_ALARM, NO_ALARM, 0},    // the constant defined VAL at init
        {"aiIdle", "", UDF_ALARM, INVALID_ALARM, 0},      // never processed: the initial alarm
        {"aiPut", "put", NO_ALARM, NO_ALARM, 0},          // a put to VAL defines it
        {"aoNoDol", "process", NO_ALARM, NO_ALARM, 0},    // VAL 0 is a number
        {"biNoInp", "process", UDF_ALARM, INVALID_ALARM, 1},
        {"boNoDol", "process", UDF_ALARM, INVALID_ALARM, 1},
        {"mbbiNoInp", "process", UDF_ALARM, INVALID_ALARM, 1},
        {"mbboNoDol", "process", UDF_ALARM, INVALID_ALARM, 1},
        {"mbbiDNoInp", "process", NO_ALARM, NO_ALARM, 1},  // mbbiDirect checks no alarms
        {"siNoInp", "process", NO_ALARM, NO_ALARM, 1},     // nor does stringin
    };
    for (const Case &c : cases) {
        // Made a string so that == compares the text; on the plain pointers it would compare
        // addresses.
        std::string action = c.action;
        if (action == "process")
            process(c.record);
        else if (action == "put")
            shell(std::string("dbpf ") + c.record + " 5");
        dbCommon r = snapshot<dbCommon>(c.record);
        EXPECT_EQ(r.stat, c.stat) << c.record;
        EXPECT_EQ(r.sevr, c.sevr) << c.record;
        EXPECT_EQ(r.udf, c.udf) << c.record;
    }
}

TEST(Alarm, AnalogLimitsWithHysteresis)
{
    // Raw Soft Channel lets the test drive the value through RVAL, and with no conversion set the
    // limits apply to the same numbers.
    startIoc(R"(
record(ai, "lim") {
    field(DTYP, "Raw Soft Channel")
    field(HIHI, "90") field(HIGH, "15") field(LOW, "-50") field(LOLO, "-90") field(HYST, "2")
    field(HHSV, "MAJOR") field(HSV, "MINOR") field(LSV, "MINOR") field(LLSV, "MAJOR")
}
)");
    // A limit holds from its own value, and once raised until the value is more than HYST back
    // from it. HIGH starts at 15 and still holds at 14 and 13, but not at 12. HIHI holds at 89,
    // since 90 - 2 is 88; at 87 it is given up, and the value falls to HIGH, not to no alarm. The
    // low side mirrors this: LOLO holds at -89 and becomes LOW at -87.
    struct Step {
        const char *rval;
        epicsEnum16 stat, sevr;
    } steps[] = {
        {"0", NO_ALARM, NO_ALARM},     {"20", HIGH_ALARM, MINOR_ALARM}, {"14", HIGH_ALARM, MINOR_ALARM},
        {"13", HIGH_ALARM, MINOR_ALARM},  // within HYST of HIGH
        {"12", NO_ALARM, NO_ALARM},    {"95", HIHI_ALARM, MAJOR_ALARM}, {"89", HIHI_ALARM, MAJOR_ALARM},
        {"87", HIGH_ALARM, MINOR_ALARM}, {"-60", LOW_ALARM, MINOR_ALARM}, {"-95", LOLO_ALARM, MAJOR_ALARM},
        {"-89", LOLO_ALARM, MAJOR_ALARM}, {"-87", LOW_ALARM, MINOR_ALARM}, {"0", NO_ALARM, NO_ALARM},
    };
    for (const Step &s : steps) {
        // The put also processes the record, so the alarm can be read straight after it.
        shell(std::string("dbpf lim.RVAL ") + s.rval);
        Alarm a = alarmOf("lim");
        EXPECT_EQ(a.stat, s.stat) << "RVAL " << s.rval;
        EXPECT_EQ(a.sevr, s.sevr) << "RVAL " << s.rval;
    }
}

TEST(Alarm, StateAndChangeOfStateAlarms)
{
    // The severities are chosen so that state and change-of-state alarms compete. In bi the state
    // alarm is the higher one, in bo both are MINOR, and mbbi has only the change alarm. In mbbo
    // just the third state has an alarm of its own.
    startIoc(R"(
record(bi, "bi")     { field(COSV, "MINOR") field(OSV, "MAJOR") }
record(bo, "bo")     { field(COSV, "MINOR") field(ZSV, "MINOR") }
record(mbbi, "mbbi") { field(ZRST, "a") field(ONST, "b") field(COSV, "MINOR") }
record(mbbo, "mbbo") { field(ZRST, "a") field(ONST, "b") field(TWST, "c") field(COSV, "MINOR") field(TWSV, "MAJOR") }
)");
    // The higher severity wins, and on a tie the one raised first. Going to 1, bi raises MAJOR for
    // the state, which hides the MINOR change; going back to 0 only the change is left. When bo
    // returns to 0 both are MINOR and the state alarm stays, as it is checked first. Repeating a
    // value ends the change alarm for bo and mbbi.
    struct Step {
        const char *record;
        const char *put;
        epicsEnum16 stat, sevr;
    } steps[] = {
        {"bi", "0", NO_ALARM, NO_ALARM},  {"bi", "1", STATE_ALARM, MAJOR_ALARM},
        {"bi", "1", STATE_ALARM, MAJOR_ALARM}, {"bi", "0", COS_ALARM, MINOR_ALARM},
        {"bo", "0", STATE_ALARM, MINOR_ALARM}, {"bo", "1", COS_ALARM, MINOR_ALARM},
        {"bo", "1", NO_ALARM, NO_ALARM},  {"bo", "0", STATE_ALARM, MINOR_ALARM},
        {"mbbi", "a", NO_ALARM, NO_ALARM}, {"mbbi", "b", COS_ALARM, MINOR_ALARM},
        {"mbbi", "b", NO_ALARM, NO_ALARM},
        // mbbo keeps the change of state while the COS alarm is raised...
        {"mbbo", "a", NO_ALARM, NO_ALARM}, {"mbbo", "b", COS_ALARM, MINOR_ALARM},
        {"mbbo", "b", COS_ALARM, MINOR_ALARM},
        // ...and takes it when a higher alarm wins
        {"mbbo", "c", STATE_ALARM, MAJOR_ALARM}, {"mbbo", "c", STATE_ALARM, MAJOR_ALARM},
        {"mbbo", "a", COS_ALARM, MINOR_ALARM},
    };
    for (const Step &s : steps) {
        // The multi-bit records are put by state name and the binary ones by number.
        shell(std::string("dbpf ") + s.record + " " + s.put);
        Alarm a = alarmOf(s.record);
        EXPECT_EQ(a.stat, s.stat) << s.record << " <- " << s.put;
        EXPECT_EQ(a.sevr, s.sevr) << s.record << " <- " << s.put;
    }
}

TEST(Alarm, AlarmChangesRaiseTheSeverityToAcknowledge)
{
    // Two limits of different severity, so that the alarm can drop a level without clearing.
    startIoc(R"(
record(ai, "ack")    { field(DTYP, "Raw Soft Channel") field(HIGH, "10") field(HSV, "MINOR") field(HIHI, "20") field(HHSV, "MAJOR") }
)");
    // ACKS keeps the highest severity not yet acknowledged. 25 is over HIHI and sets it to MAJOR;
    // 15 lowers the alarm itself to MINOR and 0 clears it, but ACKS stays at MAJOR because nothing
    // here acknowledges it.
    struct Step {
        const char *rval;
        epicsEnum16 acks;
    } steps[] = {{"0", NO_ALARM}, {"25", MAJOR_ALARM}, {"15", MAJOR_ALARM}, {"0", MAJOR_ALARM}};
    for (const Step &s : steps) {
        shell(std::string("dbpf ack.RVAL ") + s.rval);
        EXPECT_EQ(snapshot<dbCommon>("ack").acks, s.acks) << s.rval;
    }
}

}  // namespace
