/* devMbbiTip810.cpp: mbbi records showing a bus controller's state,
 * DTYP "TIP810", INP "@can0/STATE": 0 error-active, 1 error-warning,
 * 2 bus-off, 3 stopped (driver/canBusState.h). With SCAN I/O Intr the
 * record is processed at every change of the state, as the change
 * happens; the state is read afresh at every processing. The controller
 * has no error counters and no error-passive flag, so there is no
 * error-passive state to show. Nothing is sent on the bus. */
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <dbAccess.h>
#include <dbScan.h>
#include <devLib.h>
#include <link.h>
#include <mbbiRecord.h>
#include <recGbl.h>

#include "canAddressProblem.h"
#include "canBus.h"
#include "canBusState.h"
#include "devCanShared.h"

#include <epicsExport.h>

namespace {

const char table[] = "devMbbiTip810";
const char linkForm[] = "the form: @bus/STATE";

/* One bus's scan list, made by the bus's first record and told by the
 * driver of each change of state; never freed (records live as long as
 * the IOC). */
struct StateScan {
    StateScan *next;
    t810Device *bus;
    IOSCANPVT list;
};
StateScan *stateScans = nullptr;   /* the initialisation thread's alone */

/* Where the state changed: the interrupt routine or a bus command.
 * scanIoRequest only queues the framework's callbacks. */
void stateChanged(void *scan)
{
    scanIoRequest(static_cast<StateScan *>(scan)->list);
}

StateScan *scanOf(t810Device *bus)
{
    for (StateScan *s = stateScans; s; s = s->next)
        if (s->bus == bus) return s;
    StateScan *s = static_cast<StateScan *>(calloc(1, sizeof(StateScan)));
    if (!s) return nullptr;
    s->bus = bus;
    scanIoInit(&s->list);
    if (!t810::listenToState(bus, stateChanged, s)) {
        free(s);
        return nullptr;
    }
    s->next = stateScans;
    stateScans = s;
    return s;
}

long refuse(mbbiRecord &rec, const char *problem)
{
    if (devcan::errorsSilenced()) {
        rec.pact = TRUE;   /* never processed */
        return 0;
    }
    char message[80];
    snprintf(message, sizeof message, "%s: Bad INP field type or value", table);
    devcan::sayLinkProblem(message, rec.name, problem);
    recGblRecordError(S_db_badField, &rec, message);
    return S_db_badField;
}

long init_mbbi(void *record)
{
    mbbiRecord &rec = *static_cast<mbbiRecord *>(record);
    char problem[300];
    if (rec.inp.type != INST_IO || !rec.inp.value.instio.string) {
        snprintf(problem, sizeof problem, "INP is not an instrument link; %s", linkForm);
        return refuse(rec, problem);
    }
    const char *link = rec.inp.value.instio.string;
    const char *name = link;
    while (*name && !isalnum(static_cast<unsigned char>(*name))) ++name;
    const char *separator = strpbrk(name, "/:");
    if (!*name || !separator) {
        snprintf(problem, sizeof problem, "no bus and '/STATE' in '%s'; %s", link, linkForm);
        return refuse(rec, problem);
    }
    char busName[100];
    snprintf(busName, sizeof busName, "%.*s", static_cast<int>(separator - name), name);
    t810Device *bus = nullptr;
    if (canOpen(busName, &bus) != 0) {
        t810::describeNoBus(busName, problem, sizeof problem);
        return refuse(rec, problem);
    }
    if (strcmp(separator + 1, "STATE") != 0) {
        snprintf(problem, sizeof problem, "'%s' is not STATE; %s", separator + 1, linkForm);
        return refuse(rec, problem);
    }
    StateScan *scan = scanOf(bus);
    if (!scan) {
        recGblRecordError(S_dev_noMemory, &rec, table);
        return S_dev_noMemory;
    }
    rec.dpvt = scan;
    return 0;
}

long get_ioint_info(int, void *record, IOSCANPVT *list)
{
    const StateScan *scan = static_cast<const StateScan *>(static_cast<mbbiRecord *>(record)->dpvt);
    if (list) *list = scan ? scan->list : nullptr;
    return scan ? 0 : S_dev_noDevice;
}

long read_mbbi(void *record)
{
    mbbiRecord &rec = *static_cast<mbbiRecord *>(record);
    const StateScan *scan = static_cast<const StateScan *>(rec.dpvt);
    if (!scan) {
        rec.pact = TRUE;   /* not initialised: not processed again */
        return S_dev_noDevice;
    }
    rec.val = static_cast<epicsEnum16>(t810::busState(scan->bus));
    rec.udf = FALSE;
    return 2;   /* VAL set: no conversion from RVAL */
}

} // namespace

extern "C" {

devcan::dsetIo devMbbiTip810 = {
    5,
    nullptr,
    nullptr,
    devcan::devsupEntry(init_mbbi),
    devcan::devsupEntry(get_ioint_info),
    devcan::devsupEntry(read_mbbi),
};
epicsExportAddress(dset, devMbbiTip810);

} // extern "C"
