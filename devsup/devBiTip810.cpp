/* devBiTip810.cpp: bi records showing one bit of a bus controller's status
 * register, read afresh at every processing. The INP link names the bus
 * and the bit: CAN0/BUS_OFF, CAN0:OK_TO_SEND. Nothing is sent on the bus. */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <biRecord.h>
#include <dbAccess.h>
#include <devLib.h>
#include <link.h>
#include <recGbl.h>

#include "canAddressParse.h"
#include "canAddressProblem.h"
#include "canBus.h"
#include "devCanShared.h"
#include "pca82c200.h"

#include <epicsExport.h>

namespace {

struct tipStateEntry {
    const char *name;
    epicsUInt8 bit;
};

/* Status-register bits by name, searched in this order. */
const tipStateEntry tipState[] = {
    {"BUS_OFF", pca::SR_BS},
    {"BUS_ERROR", pca::SR_ES},
    {"DATA_OVERRUN", pca::SR_DOS},
    {"RECEIVING", pca::SR_RS},
    {"RECEIVED", pca::SR_RBS},
    {"SENDING", pca::SR_TS},
    {"SENT", pca::SR_TCS},
    {"OK_TO_SEND", pca::SR_TBS},
    {nullptr, 0},
};

const char badInp[] = "devBiTip810: Bad INP field type or value";

const char linkForm[] = "the form: @bus/STATE";

/* The record refused: unless errors are silenced, a line that says what
 * is wrong with the link (printf format), then the record error. */
__attribute__((format(printf, 2, 3)))
long initFailed(biRecord &rec, const char *problem, ...)
{
    if (devcan::errorsSilenced()) {
        rec.pact = TRUE;   /* never processed */
        return 0;
    }
    char text[400];
    va_list args;
    va_start(args, problem);
    vsnprintf(text, sizeof text, problem, args);
    va_end(args);
    devcan::sayLinkProblem(badInp, rec.name, text);
    recGblRecordError(S_db_badField, &rec, badInp);
    return S_db_badField;
}

long noSuchBus(biRecord &rec, const char *start, const char *end)
{
    char name[100], problem[300];
    snprintf(name, sizeof name, "%.*s", static_cast<int>(end - start), start);
    t810::describeNoBus(name, problem, sizeof problem);
    return initFailed(rec, "%s", problem);
}

/* The state names, and the one that differs from state in case alone. */
long noSuchState(biRecord &rec, const char *state)
{
    char names[200] = "";
    const char *sameButCase = nullptr;
    for (const tipStateEntry *entry = tipState; entry->name; ++entry) {
        strncat(names, " ", sizeof names - strlen(names) - 1);
        strncat(names, entry->name, sizeof names - strlen(names) - 1);
        if (strcasecmp(entry->name, state) == 0)
            sameButCase = entry->name;
    }
    if (sameButCase)
        return initFailed(rec, "state '%s' is not one of%s (names are upper case: '%s')", state, names,
                          sameButCase);
    return initFailed(rec, "state '%s' is not one of%s", state, names);
}

long init_bi(void *record)
{
    biRecord &rec = *static_cast<biRecord *>(record);
    if (rec.inp.type != INST_IO || !rec.inp.value.instio.string)
        return initFailed(rec, "INP is not an instrument link; %s", linkForm);

    const t810::BusNameSplit split = t810::splitBusName(rec.inp.value.instio.string);
    const char *name = split.name;
    const char *link = rec.inp.value.instio.string;
    if (!*link)
        return initFailed(rec, "the link is empty; %s", linkForm);
    if (!*name)
        return initFailed(rec, "no bus name (no letter or digit) in '%s'; %s", link, linkForm);
    const char *separator = split.separator;
    if (!separator)
        return initFailed(rec, "no '/' or ':' between bus and state in '%s'%s; %s", link,
                          name != link ? " (the bus name starts at its first letter or digit)" : "",
                          linkForm);
    t810Device *bus = t810::busNamed(name, separator);
    if (!bus)
        return noSuchBus(rec, name, separator);

    rec.mask = 0;
    for (const tipStateEntry *state = tipState; state->name; ++state) {
        if (strcmp(separator + 1, state->name) == 0) {
            rec.mask = state->bit;
            break;
        }
    }
    if (rec.mask == 0)
        return noSuchState(rec, separator + 1);
    rec.dpvt = bus;
    return 0;
}

long read_bi(void *record)
{
    biRecord &rec = *static_cast<biRecord *>(record);
    t810Device *bus = static_cast<t810Device *>(rec.dpvt);
    if (!bus || rec.mask == 0) {
        rec.pact = TRUE;   /* not initialised: not processed again */
        return S_dev_noDevice;
    }
    /* one read of the register: a consistent value */
    rec.rval = static_cast<epicsUInt32>(t810Status(bus)) & rec.mask;
    return 0;
}

} // namespace

extern "C" {

devcan::dsetIo devBiTip810 = {
    5,
    nullptr,
    nullptr,
    devcan::devsupEntry(init_bi),
    nullptr,   /* no I/O Intr scanning */
    devcan::devsupEntry(read_bi),
};
epicsExportAddress(dset, devBiTip810);

} // extern "C"
