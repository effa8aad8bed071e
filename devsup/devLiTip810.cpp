/* devLiTip810.cpp: longin records on a bus's counters, frame rates and
 * load (devTip810Figures.h): INP "@CAN0/MESSAGES_RECEIVED". A rate or the
 * load is rounded to a whole number. */
#include <math.h>

#include <devLib.h>
#include <longinRecord.h>

#include "devCanShared.h"
#include "devTip810Figures.h"

#include <epicsExport.h>

namespace {

long init_longin(void *record)
{
    longinRecord &rec = *static_cast<longinRecord *>(record);
    return devtip810::initFigure(reinterpret_cast<dbCommon *>(&rec), rec.inp, "devLiTip810");
}

long get_ioint_info(int, void *record, IOSCANPVT *list)
{
    return devtip810::figureScanList(static_cast<dbCommon *>(record), list);
}

long read_longin(void *record)
{
    longinRecord &rec = *static_cast<longinRecord *>(record);
    double value = 0;
    if (!devtip810::readFigure(reinterpret_cast<dbCommon *>(&rec), value))
        return S_dev_noDevice;
    rec.val = static_cast<epicsInt32>(lround(value));
    rec.udf = FALSE;
    return 0;
}

} // namespace

extern "C" {

devcan::dsetIo devLiTip810 = {
    5,
    nullptr,
    nullptr,
    devcan::devsupEntry(init_longin),
    devcan::devsupEntry(get_ioint_info),
    devcan::devsupEntry(read_longin),
};
epicsExportAddress(dset, devLiTip810);

} // extern "C"
