/* devAiTip810.cpp: ai records on a bus's counters, frame rates and load
 * (devTip810Figures.h): INP "@CAN0/BUS_LOAD". The value is the figure
 * itself, not converted (the read returns 2), so LINR and its fields have
 * no effect and the table has no special_linconv. */
#include <devLib.h>
#include <aiRecord.h>

#include "devCanShared.h"
#include "devTip810Figures.h"

#include <epicsExport.h>

namespace {

/* VAL set: no conversion */
constexpr long valueSet = devcan::noConversion;

long init_ai(void *record)
{
    aiRecord &rec = *static_cast<aiRecord *>(record);
    return devtip810::initFigure(reinterpret_cast<dbCommon *>(&rec), rec.inp, "devAiTip810");
}

long get_ioint_info(int, void *record, IOSCANPVT *list)
{
    return devtip810::figureScanList(static_cast<dbCommon *>(record), list);
}

long read_ai(void *record)
{
    aiRecord &rec = *static_cast<aiRecord *>(record);
    double value = 0;
    if (!devtip810::readFigure(reinterpret_cast<dbCommon *>(&rec), value))
        return S_dev_noDevice;
    rec.val = value;
    rec.udf = FALSE;
    return valueSet;
}

} // namespace

extern "C" {

devcan::dsetAnalog devAiTip810 = {
    6,
    nullptr,
    nullptr,
    devcan::devsupEntry(init_ai),
    devcan::devsupEntry(get_ioint_info),
    devcan::devsupEntry(read_ai),
    nullptr,   /* no conversion, nothing to recompute */
};
epicsExportAddress(dset, devAiTip810);

} // extern "C"
