/* devAoCan.cpp: ao records send an integer of 1 to 4 bytes, an IEEE single
 * or an IEEE double in a CAN frame. An integer is RVAL, which the record
 * computed with its own conversion; a floating value is OVAL itself. */
#include <cmath>

#include <aoRecord.h>

#include "devCan.h"
#include "devCanAnalog.h"

#include <epicsExport.h>

namespace {

using namespace devcan;

void aoMessage(void *user, const canFrame *frame);

struct AoFields {
    epicsUInt32 mask;
    epicsInt32 sign;
    epicsInt32 data;   /* RVAL masked, as last encoded */
};

/* The limits of a normal IEEE single. */
constexpr double smallestSingle = 1.1754943508222875e-38;
constexpr double largestSingle = 3.4028234663852886e+38;
/* NaN goes out as the one positive quiet NaN, whatever payload OVAL had. */
constexpr epicsUInt32 quietNaN = 0x7FC00000;

/* OVAL as a single: tiny magnitudes are sent as +0.0; false for one too
 * large to be a single. */
bool singleBits(double value, epicsUInt32 &bits)
{
    if (std::isnan(value)) {
        bits = quietNaN;
        return true;
    }
    const double magnitude = std::fabs(value);
    if (magnitude < smallestSingle) {
        bits = 0;
        return true;
    }
    if (magnitude > largestSingle)
        return false;
    bits = bitsOf(static_cast<float>(value));
    return true;
}

struct AoKind : AnalogKind<aoRecord> {
    static constexpr bool parameterWords = true;   /* float, double */
    using Record = aoRecord;
    using Fields = AoFields;
    static constexpr Direction direction = Direction::output;
    static constexpr Results results =
        Results().onInit(noConversion).onNoBus(failed).onPending(failed).onRequest(convertRval);
    static constexpr const char *wrongLink = "devAoCan (init_record) Illegal OUT field";
    static constexpr const char *badAddress = "devAoCan (init_record) bad CAN address";
    static constexpr canMsgCallback handler = aoMessage;

    static DBLINK &link(Record &rec) { return rec.out; }

    /* Integers and floating values start at data byte 0: the offset is
     * not used. */
    static bool fill(Record &rec, const canAddress &, Fields &f, canFrame &frame)
    {
        f.data = static_cast<epicsInt32>(static_cast<epicsUInt32>(rec.rval) & f.mask);
        if (f.mask != 0) {
            const unsigned width = widthOf(f.mask);
            writeBigEndian(frame, static_cast<epicsUInt32>(f.data), width);
            frame.length = static_cast<epicsUInt8>(width);
            return true;
        }
        if (f.sign == ieeeSingle) {
            epicsUInt32 bits;
            if (!singleBits(rec.oval, bits)) {
                raiseAlarm(reinterpret_cast<dbCommon *>(&rec), WRITE_ALARM);
                return false;
            }
            writeBigEndian(frame, bits, 4);
            frame.length = 4;
        } else if (f.sign == ieeeDouble) {
            writeBigEndian(frame, bitsOf(rec.oval), 8);
            frame.length = 8;
        } else {
            frame.length = 0;   /* no value: a data frame without data */
        }
        return true;
    }
};

using Ao = Support<AoKind>;

void aoMessage(void *user, const canFrame *frame)
{
    Ao::message(user, frame);
}

long init_ao(void *record)
{
    return Ao::initRecord(record);
}

long write_ao(void *record)
{
    return Ao::write(record);
}

} // namespace

extern "C" {

devcan::dsetAnalog devAoCan = {
    6,
    nullptr,
    nullptr,
    devsupEntry(init_ao),
    devsupEntry(Ao::get_ioint_info),
    devsupEntry(write_ao),
    devsupEntry(specialLinconv<AoKind>),
};
epicsExportAddress(dset, devAoCan);

} // extern "C"
