/* devTip810Figures.cpp: the link, the scan lists and the read shared by
 * the TIP810 longin and ai tables (devTip810Figures.h). */
#include "devTip810Figures.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <alarm.h>
#include <dbAccess.h>
#include <devLib.h>
#include <recGbl.h>

#include "canAddressParse.h"
#include "canBus.h"
#include "canBusStats.h"
#include "devCanShared.h"

namespace {

/* One bus's scan list; made by the first record of the bus, never freed
 * (records live as long as the IOC). */
struct BusScan {
    BusScan *next;
    t810Device *bus;
    IOSCANPVT list;
};
BusScan *busScans = nullptr;   /* the initialisation thread's alone */

struct FigureRecord {
    t810Device *bus;
    const t810::FigureName *figure;
    IOSCANPVT list;
};

/* In the sampler's thread: the records of the bus that wait for it. */
void sampled(void *scan)
{
    scanIoRequest(static_cast<BusScan *>(scan)->list);
}

/* The bus's scan list, made (and handed to the sampler) on first use;
 * null when there is no memory for it. */
IOSCANPVT scanListOf(t810Device *bus)
{
    for (BusScan *s = busScans; s; s = s->next)
        if (s->bus == bus) return s->list;
    BusScan *s = static_cast<BusScan *>(calloc(1, sizeof(BusScan)));
    if (!s) return nullptr;
    s->bus = bus;
    scanIoInit(&s->list);
    if (!t810::listenToSamples(bus, sampled, s)) {
        free(s);
        return nullptr;
    }
    s->next = busScans;
    busScans = s;
    return s->list;
}

long refuse(dbCommon *record, long status, const char *table, const char *why)
{
    if (devcan::errorsSilenced()) {
        record->pact = TRUE;   /* never processed */
        return 0;
    }
    char message[512];
    snprintf(message, sizeof message, "%s: INP %s; the form: @bus/NAME, NAME one of %s", table,
             why, t810::figureNameList);
    recGblRecordError(status, record, message);
    return status;
}

} // namespace

long devtip810::initFigure(dbCommon *record, const DBLINK &inp, const char *table)
{
    if (inp.type != INST_IO || !inp.value.instio.string)
        return refuse(record, S_db_badField, table, "is not an instrument link");
    const t810::BusNameSplit split = t810::splitBusName(inp.value.instio.string);
    const char *name = split.name;
    const char *separator = split.separator;
    if (!*name || !separator)
        return refuse(record, S_db_badField, table, "names no bus and figure");
    t810Device *bus = t810::busNamed(name, separator);
    if (!bus) return refuse(record, S_db_badField, table, "names no configured bus");
    const t810::FigureName *figure = t810::figureNamed(separator + 1);
    if (!figure) return refuse(record, S_db_badField, table, "names no figure");

    FigureRecord *fr = static_cast<FigureRecord *>(calloc(1, sizeof(FigureRecord)));
    IOSCANPVT list = fr ? scanListOf(bus) : nullptr;
    if (!list) {
        free(fr);
        recGblRecordError(S_dev_noMemory, record, table);
        return S_dev_noMemory;
    }
    fr->bus = bus;
    fr->figure = figure;
    fr->list = list;
    record->dpvt = fr;
    return 0;
}

long devtip810::figureScanList(dbCommon *record, IOSCANPVT *list)
{
    const FigureRecord *fr = static_cast<const FigureRecord *>(record->dpvt);
    if (list) *list = fr ? fr->list : nullptr;
    return fr ? 0 : S_dev_noDevice;
}

bool devtip810::readFigure(dbCommon *record, double &value)
{
    const FigureRecord *fr = static_cast<const FigureRecord *>(record->dpvt);
    if (!fr) {
        record->pact = TRUE;   /* not initialised: not processed again */
        return false;
    }
    value = t810::figureOf(fr->bus, fr->figure->figure);
    if (fr->figure->sampled && !t810::sampled(fr->bus))
        recGblSetSevr(record, UDF_ALARM, INVALID_ALARM);
    return true;
}
