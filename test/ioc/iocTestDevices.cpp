// iocTestDevices.cpp: the "Test" device support, driver, registrar and
// variables of the record-layer tests (see iocTestDevices.h).
#include "iocTestDevices.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>

#include "aiRecord.h"
#include "aoRecord.h"
#include "biRecord.h"
#include "boRecord.h"
#include "callback.h"
#include "dbCommon.h"
#include "dbScan.h"
#include "devSup.h"
#include "drvSup.h"
#include "testSeams.h"
#include "mbbiDirectRecord.h"
#include "mbbiRecord.h"
#include "mbboDirectRecord.h"
#include "mbboRecord.h"
#include "recGbl.h"
#include "stringinRecord.h"

namespace {

// What one record's link parameter asks of the device. hasRval and hasVal tell a given zero from
// an absent item: with rval=0 the raw field is written, without it the field is left alone.
struct Settings {
    long init = 0;
    long io = 0;
    bool hasRval = false;
    unsigned long rval = 0;
    bool hasVal = false;
    double val = 0;
    std::string text;
    int alarmStat = 0;
    int alarmSevr = 0;
    bool async = false;
    bool intr = false;
};

// Per record, in DPVT.
struct Device {
    // Set once by initDevice and only read afterwards, so the I/O functions use it without the
    // lock.
    Settings settings;
    dbCommon *precord = nullptr;
    // Queued by complete() and still in use after that call returns, so it has to live as long as
    // the record does.
    CALLBACK completion{};
    // Stays null unless the link has the intr item; getIointInfo relies on that.
    IOSCANPVT list = nullptr;
    ioctest::Seen seen;
};

// Shared by the IOC's threads, which record their calls here, and the test's thread, which reads
// them. The lock also covers the call counts and last values inside each Device, and changed is
// signalled after a count goes up.
struct Registry {
    std::mutex lock;
    std::condition_variable changed;
    std::map<std::string, Device *> byName;
    std::vector<std::string> firstIo;
    std::vector<int> deviceInits;
    int driverInits = 0;
    int registrars = 0;
};

Registry &registry()
{
    static auto *r = new Registry;  // never destroyed: used by IOC threads at exit
    return *r;
}

// Splits the text at blanks into key=value items, so a value cannot contain a blank. An item
// without "=" becomes a key with an empty value, which is how async and intr are given. Unknown
// keys are ignored, and a repeated key overwrites the earlier one. Example: "rval=0x10 io=2 async"
// gives rval 16, io 2 and async true.
Settings parse(const char *parm)
{
    Settings s;
    std::istringstream in(parm ? parm : "");
    std::string item;
    while (in >> item) {
        size_t eq = item.find('=');
        std::string key = item.substr(0, eq);
        std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
        // Base 0 takes the C prefixes: 0x10 is 16 and 010 is 8. An empty or unreadable number
        // gives 0.
        if (key == "init")
            s.init = std::strtol(value.c_str(), nullptr, 0);
        else if (key == "io")
            s.io = std::strtol(value.c_str(), nullptr, 0);
        else if (key == "rval") {
            s.hasRval = true;
            s.rval = std::strtoul(value.c_str(), nullptr, 0);
        } else if (key == "val") {
            s.hasVal = true;
            s.val = std::strtod(value.c_str(), nullptr);
            // The characters are kept beside the number, so a stringin record gets val=007 as
            // "007" while the numeric records get 7.
            s.text = value;
        } else if (key == "alarm") {
            // Status, then severity. With one number only, the severity stays 0 and noteIo raises
            // no alarm.
            std::sscanf(value.c_str(), "%d,%d", &s.alarmStat, &s.alarmSevr);
        } else if (key == "async") {
            s.async = true;
        } else if (key == "intr") {
            s.intr = true;
        }
    }
    return s;
}

Device *deviceOf(dbCommon *precord)
{
    return static_cast<Device *>(precord->dpvt);
}

// Gives the record its Device and returns the status chosen by init=. DPVT is set even if that
// status is a failure; only a link of the wrong type leaves it untouched, which is why the callers
// test it before use.
template <typename R>
long initDevice(R *prec, const DBLINK &link)
{
    auto *pc = reinterpret_cast<dbCommon *>(prec);
    if (link.type != INST_IO) {
        recGblRecordError(S_dev_badInpType, pc, "devTest (init_record) not an INST_IO link");
        return S_dev_badInpType;
    }
    auto *device = new Device;
    device->settings = parse(link.value.instio.string);
    device->precord = pc;
    device->seen.initCalls = 1;
    if (device->settings.intr)
        scanIoInit(&device->list);
    pc->dpvt = device;
    {
        // The Device is filled in before it enters the map, because from here on other threads can
        // find it by name.
        Registry &r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        r.byName[pc->name] = device;
    }
    return device->settings.init;
}

void setValue(aiRecord *prec, const Settings &s) { prec->val = s.val; }
// The cast drops the fraction: val=2.9 stores 2.
void setValue(biRecord *prec, const Settings &s) { prec->val = static_cast<epicsEnum16>(s.val); }
void setValue(mbbiRecord *prec, const Settings &s) { prec->val = static_cast<epicsEnum16>(s.val); }
void setValue(mbbiDirectRecord *prec, const Settings &s) { prec->val = static_cast<epicsUInt16>(s.val); }
void setValue(stringinRecord *prec, const Settings &s)
{
    // Text too long for VAL is cut to fit, and the terminating zero is kept.
    std::snprintf(prec->val, sizeof prec->val, "%s", s.text.c_str());
}
template <typename R>
void setRaw(R *prec, const Settings &s)
{
    prec->rval = static_cast<decltype(prec->rval)>(s.rval);
}
// stringin has no RVAL. Overload resolution prefers this plain function to the template, whose
// body would not compile for that record.
void setRaw(stringinRecord *, const Settings &) {}

// The return type names the MASK field, so for a record type without one the template drops out of
// overload resolution and the plain functions below are used.
template <typename R>
auto maskOf(R *prec) -> decltype(prec->mask)
{
    return prec->mask;
}
unsigned maskOf(aiRecord *) { return 0; }
unsigned maskOf(aoRecord *) { return 0; }
unsigned maskOf(stringinRecord *) { return 0; }

// Notes the call; true if the call only starts an asynchronous operation.
bool noteIo(Device *device)
{
    dbCommon *pc = device->precord;
    Registry &r = registry();
    {
        std::lock_guard<std::mutex> guard(r.lock);
        // Only a record's first call enters firstIo, so the list holds each record once, in the
        // order in which they first did I/O.
        if (device->seen.ioCalls++ == 0)
            r.firstIo.push_back(pc->name);
        const char *thread = epicsThreadGetNameSelf();
        device->seen.lastThread = thread ? thread : "";
    }
    r.changed.notify_all();
    if (device->settings.alarmSevr)
        recGblSetSevr(pc, device->settings.alarmStat, device->settings.alarmSevr);
    // An asynchronous record comes here twice. The first pass finds PACT clear, sets it and
    // reports a started operation; the pass after complete() finds PACT set and goes on to deliver
    // the result. Both are counted, so one full processing adds 2 to ioCalls.
    if (device->settings.async && !pc->pact) {
        pc->pact = 1;
        return true;
    }
    return false;
}

template <typename R>
long readInput(void *p)
{
    auto *prec = static_cast<R *>(p);
    Device *device = deviceOf(reinterpret_cast<dbCommon *>(prec));
    // The starting pass returns before any field is touched, so the value appears only on
    // completion.
    if (noteIo(device))
        return 0;
    const Settings &s = device->settings;
    if (s.hasRval)
        setRaw(prec, s);
    if (s.hasVal) {
        setValue(prec, s);
        // Only a direct VAL clears UDF here; with rval alone it is left to the record support.
        prec->udf = 0;
    }
    // For records that convert RVAL, a status of 2 means "do not convert", so "val=3 io=2" keeps
    // the VAL set above.
    return s.io;
}

template <typename R>
long writeOutput(void *p)
{
    auto *prec = static_cast<R *>(p);
    Device *device = deviceOf(reinterpret_cast<dbCommon *>(prec));
    {
        // Stored before noteIo counts the call, so a test woken by waitForIo already sees these
        // values. The block ends first because noteIo takes the same lock, which is not recursive.
        // A negative RVAL wraps: -1 is noted as 4294967295.
        std::lock_guard<std::mutex> guard(registry().lock);
        device->seen.lastRval = static_cast<unsigned>(prec->rval);
        device->seen.lastVal = static_cast<double>(prec->val);
    }
    if (noteIo(device))
        return 0;
    return device->settings.io;
}

template <typename R>
long initInput(void *p)
{
    auto *prec = static_cast<R *>(p);
    long status = initDevice(prec, prec->inp);
    if (Device *device = deviceOf(reinterpret_cast<dbCommon *>(prec))) {
        // MASK as it stands when the record support calls the device's init_record.
        device->seen.maskAtInit = static_cast<unsigned>(maskOf(prec));
        if (device->settings.hasRval)
            setRaw(prec, device->settings);
    }
    return status;
}

template <typename R>
long initOutput(void *p)
{
    auto *prec = static_cast<R *>(p);
    long status = initDevice(prec, prec->out);
    if (Device *device = deviceOf(reinterpret_cast<dbCommon *>(prec))) {
        device->seen.maskAtInit = static_cast<unsigned>(maskOf(prec));
        // Plays a value read back from the hardware: with init=0 the record support derives VAL
        // from this RVAL, with init=2 it does not.
        if (device->settings.hasRval)
            prec->rval = static_cast<decltype(prec->rval)>(device->settings.rval);
    }
    return status;
}

long getIointInfo(int, dbCommon *precord, IOSCANPVT *ppvt)
{
    Device *device = deviceOf(precord);
    // Without an interrupt list the failure status keeps the record from being scanned on I/O
    // Intr.
    if (!device || !device->list)
        return -1;
    *ppvt = device->list;
    return 0;
}

long initDevAiTest(int after)
{
    Registry &r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    // The framework calls this once before the records are initialised (0) and once after (1), so
    // the list shows both the number and the order of the passes.
    r.deviceInits.push_back(after);
    return 0;
}

long reportDevAiTest(int level)
{
    std::printf("devAiTest report, level %d\n", level);
    return 0;
}

// The framework finds these functions by position, so the order must stay as it is. number counts
// the pointers after it: 5 up to io, 6 with special_linconv.
struct IoDset {
    long number;
    DEVSUPFUN report, init, init_record, get_ioint_info, io, special_linconv;
};

// For functions whose parameters differ from those of DEVSUPFUN. The record functions take void *
// and go into the tables without a cast.
template <typename F>
DEVSUPFUN devsup(F f)
{
    return reinterpret_cast<DEVSUPFUN>(reinterpret_cast<void (*)()>(f));
}

long testDriverInit()
{
    std::lock_guard<std::mutex> guard(registry().lock);
    registry().driverInits++;
    return 0;
}

long testDriverReport(int level)
{
    std::printf("testDriver report, level %d\n", level);
    return 0;
}

}  // namespace

extern "C" {

IoDset devAiTest = {6, devsup(reportDevAiTest), devsup(initDevAiTest), initInput<aiRecord>,
                    devsup(getIointInfo), readInput<aiRecord>, nullptr};
IoDset devAoTest = {6, nullptr, nullptr, initOutput<aoRecord>, devsup(getIointInfo), writeOutput<aoRecord>, nullptr};
IoDset devBiTest = {5, nullptr, nullptr, initInput<biRecord>, devsup(getIointInfo), readInput<biRecord>, nullptr};
IoDset devBoTest = {5, nullptr, nullptr, initOutput<boRecord>, devsup(getIointInfo), writeOutput<boRecord>, nullptr};
IoDset devMbbiTest = {5, nullptr, nullptr, initInput<mbbiRecord>, devsup(getIointInfo), readInput<mbbiRecord>,
                      nullptr};
IoDset devMbboTest = {5, nullptr, nullptr, initOutput<mbboRecord>, devsup(getIointInfo), writeOutput<mbboRecord>,
                      nullptr};
IoDset devMbbiDirectTest = {5, nullptr, nullptr, initInput<mbbiDirectRecord>, devsup(getIointInfo),
                            readInput<mbbiDirectRecord>, nullptr};
IoDset devMbboDirectTest = {5, nullptr, nullptr, initOutput<mbboDirectRecord>, devsup(getIointInfo),
                            writeOutput<mbboDirectRecord>, nullptr};
IoDset devSiTest = {5, nullptr, nullptr, initInput<stringinRecord>, devsup(getIointInfo),
                    readInput<stringinRecord>, nullptr};

// A driver table holds the report function before the init function.
drvet testDriver = {2, reinterpret_cast<DRVSUPFUN>(reinterpret_cast<void (*)()>(testDriverReport)),
                    reinterpret_cast<DRVSUPFUN>(reinterpret_cast<void (*)()>(testDriverInit))};
int testInt = 7;
double testDouble = 2.5;

void testRegistrar(void)
{
    std::lock_guard<std::mutex> guard(registry().lock);
    registry().registrars++;
}

}  // extern "C"

#include "epicsExport.h"

extern "C" {
// Each export defines the symbol through which the IOC's generated registration code finds the
// table, variable or registrar by name.
epicsExportAddress(dset, devAiTest);
epicsExportAddress(dset, devAoTest);
epicsExportAddress(dset, devBiTest);
epicsExportAddress(dset, devBoTest);
epicsExportAddress(dset, devMbbiTest);
epicsExportAddress(dset, devMbboTest);
epicsExportAddress(dset, devMbbiDirectTest);
epicsExportAddress(dset, devMbboDirectTest);
epicsExportAddress(dset, devSiTest);
epicsExportAddress(drvet, testDriver);
epicsExportAddress(int, testInt);
epicsExportAddress(double, testDouble);
epicsExportRegistrar(testRegistrar);
}

namespace ioctest {

// Returns a copy made under the lock; a record this device support has not initialised gives a
// default Seen.
Seen seen(const char *record)
{
    Registry &r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto found = r.byName.find(record);
    return found == r.byName.end() ? Seen() : found->second->seen;
}

// calls is the total since start-up, not a number of new calls, so the wait ends at once if it was
// already reached. False means the time ran out, also for a name that never appeared.
bool waitForIo(const char *record, int calls, double seconds)
{
    Registry &r = registry();
    std::unique_lock<std::mutex> guard(r.lock);
    return r.changed.wait_for(guard, std::chrono::duration<double>(seconds), [&] {
        auto found = r.byName.find(record);
        return found != r.byName.end() && found->second->seen.ioCalls >= calls;
    });
}

std::vector<std::string> firstIoOrder()
{
    std::lock_guard<std::mutex> guard(registry().lock);
    return registry().firstIo;
}

// Ends an operation begun with async: the callback thread of the record's priority processes it
// again, which is the second pass through noteIo.
void complete(const char *record)
{
    Device *device = nullptr;
    {
        std::lock_guard<std::mutex> guard(registry().lock);
        auto found = registry().byName.find(record);
        if (found != registry().byName.end())
            device = found->second;
    }
    if (device)
        callbackRequestProcessCallback(&device->completion, device->precord->prio, device->precord);
}

// Only a record with intr in its link has a list to request. The request just queues the scan, and
// the processing follows in a callback thread.
void interrupt(const char *record)
{
    std::lock_guard<std::mutex> guard(registry().lock);
    auto found = registry().byName.find(record);
    if (found != registry().byName.end())
        scanIoRequest(found->second->list);
}

std::vector<int> deviceInitCalls()
{
    std::lock_guard<std::mutex> guard(registry().lock);
    return registry().deviceInits;
}

int driverInitCalls()
{
    std::lock_guard<std::mutex> guard(registry().lock);
    return registry().driverInits;
}

int registrarCalls()
{
    std::lock_guard<std::mutex> guard(registry().lock);
    return registry().registrars;
}

}  // namespace ioctest
