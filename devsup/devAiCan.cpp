/* devAiCan.cpp: ai records read an integer of 1 to 4 bytes, an IEEE single
 * or an IEEE double from a CAN frame. */
#include <aiRecord.h>

#include "devCan.h"
#include "devCanAnalog.h"

#include <epicsExport.h>

namespace {

using namespace devcan;

// Declared ahead because AiKind takes its address, while its body needs Support<AiKind> and so the
// complete AiKind.
void aiMessage(void *user, const canFrame *frame);

struct AiFields {
    // Nonzero for integers; when it is zero, sign holds no sign bit but selects the format:
    // ieeeSingle, ieeeDouble or noValue.
    epicsUInt32 mask;
    epicsInt32 sign;
    epicsInt32 data;       /* raw integer last received, unmasked */
    SharedDouble dvalue;   /* floating value last received */
};

struct AiKind : AnalogKind<aiRecord> {
    static constexpr bool parameterWords = true;   /* float, double */
    using Record = aiRecord;
    using Fields = AiFields;
    static constexpr Direction direction = Direction::input;
    // With no bus or a pending condition the record keeps its VAL instead of converting an old
    // RVAL.
    static constexpr Results results =
        Results().onInit(convertRval).onNoBus(noConversion).onPending(noConversion).onRequest(convertRval);
    static constexpr const char *wrongLink = "devAiCan (init_record) Illegal INP field";
    static constexpr const char *badAddress = "devAiCan (init_record) bad CAN address";
    static constexpr canMsgCallback handler = aiMessage;

    static DBLINK &link(Record &rec) { return rec.inp; }

    // Runs in the receive thread without the record's lock while take may be reading, hence the
    // atomic store and SharedDouble.
    static bool store(Fields &f, const canAddress &address, const canFrame &frame)
    {
        if (f.mask != 0) {
            const auto raw = readBigEndian(frame, address.offset, widthOf(f.mask));
            storeRelaxed(f.data, static_cast<epicsInt32>(raw));
        } else if (f.sign == ieeeSingle) {
            const auto bits = readBigEndian(frame, address.offset, 4);
            f.dvalue.store(static_cast<double>(singleOf(static_cast<epicsUInt32>(bits))));
        } else if (f.sign == ieeeDouble) {
            /* a double fills the frame: the offset is not used */
            f.dvalue.store(doubleOf(readBigEndian(frame, 0, 8)));
        } else {
            storeRelaxed(f.data, 0);
        }
        // No data frame is ignored, so even one without a value completes a request or triggers
        // the I/O Intr scan.
        return true;
    }

    static long take(Record &rec, const Fields &f)
    {
        if (f.mask != 0) {
            epicsUInt32 raw = static_cast<epicsUInt32>(loadRelaxed(f.data)) & f.mask;
            // Sign extension: with mask 0xFF and sign 0x80, a stored 0xFE becomes 0xFFFFFFFE, so
            // RVAL is -2, while 0x7F stays 127. A zero sign leaves the value unsigned.
            if (raw & static_cast<epicsUInt32>(f.sign))
                raw |= ~f.mask;
            rec.rval = static_cast<epicsInt32>(raw);
            return 0;
        }
        if (f.sign == noValue) {
            rec.rval = 0;
            return 0;
        }
        // VAL is written directly and the record's conversion skipped, so UDF has to be cleared
        // here.
        rec.val = f.dvalue.load();
        rec.udf = FALSE;
        return noConversion;
    }
};

using Ai = Support<AiKind>;

void aiMessage(void *user, const canFrame *frame)
{
    Ai::message(user, frame);
}

long init_ai(void *record)
{
    return Ai::initRecord(record);
}

long read_ai(void *record)
{
    return Ai::read(record);
}

} // namespace

extern "C" {

devcan::dsetAnalog devAiCan = {
    6,
    nullptr,
    nullptr,
    devsupEntry(init_ai),
    devsupEntry(Ai::get_ioint_info),
    devsupEntry(read_ai),
    devsupEntry(specialLinconv<AiKind>),
};
epicsExportAddress(dset, devAiCan);

} // extern "C"
