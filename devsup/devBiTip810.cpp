/* devBiTip810.cpp: bi records showing one bit of a bus controller's status
 * register, read afresh at every processing. The INP link names the bus
 * and the bit: CAN0/BUS_OFF, CAN0:OK_TO_SEND. Nothing is sent on the bus. */
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <biRecord.h>
#include <dbAccess.h>
#include <devLib.h>
#include <link.h>
#include <recGbl.h>

#include "canBus.h"
#include "devCanShared.h"

#include <epicsExport.h>

namespace {

struct tipStateEntry {
    const char *name;
    epicsUInt8 bit;
};

/* Status-register bits by name, searched in this order. */
const tipStateEntry tipState[] = {
    {"BUS_OFF", 0x80},
    {"BUS_ERROR", 0x40},
    {"DATA_OVERRUN", 0x02},
    {"RECEIVING", 0x10},
    {"RECEIVED", 0x01},
    {"SENDING", 0x20},
    {"SENT", 0x08},
    {"OK_TO_SEND", 0x04},
    {nullptr, 0},
};

const char badInp[] = "devBiTip810: Bad INP field type or value";

/* The bus named from start up to (not including) end; the link text is
 * left as it is. */
t810Device *busNamed(const char *start, const char *end)
{
    const size_t length = static_cast<size_t>(end - start);
    char *name = static_cast<char *>(malloc(length + 1));
    if (!name)
        return nullptr;
    memcpy(name, start, length);
    name[length] = '\0';
    t810Device *bus = nullptr;
    if (canOpen(name, &bus) != 0)
        bus = nullptr;
    free(name);
    return bus;
}

long initFailed(biRecord &rec)
{
    if (devcan::errorsSilenced()) {
        rec.pact = TRUE;   /* never processed */
        return 0;
    }
    recGblRecordError(S_db_badField, &rec, badInp);
    return S_db_badField;
}

long init_bi(void *record)
{
    biRecord &rec = *static_cast<biRecord *>(record);
    if (rec.inp.type != INST_IO || !rec.inp.value.instio.string)
        return initFailed(rec);

    const char *name = rec.inp.value.instio.string;
    while (*name && !isalnum(static_cast<unsigned char>(*name)))
        ++name;
    if (!*name)
        return initFailed(rec);
    const char *separator = strpbrk(name, "/:");
    if (!separator)
        return initFailed(rec);
    t810Device *bus = busNamed(name, separator);
    if (!bus)
        return initFailed(rec);

    rec.mask = 0;
    for (const tipStateEntry *state = tipState; state->name; ++state) {
        if (strcmp(separator + 1, state->name) == 0) {
            rec.mask = state->bit;
            break;
        }
    }
    if (rec.mask == 0)
        return initFailed(rec);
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
