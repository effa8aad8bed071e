/* devSiWiener.cpp: stringin records read a text of up to 8 characters from
 * the data bytes of a CAN frame, from the address's offset on. With offset
 * 1, data byte 0 selects: only frames whose byte 0 equals the parameter
 * are taken, so records sharing an identifier each take their own. */
#include <stringinRecord.h>

#include "devCan.h"

#include <epicsExport.h>

namespace {

using namespace devcan;

void siMessage(void *user, const canFrame *frame);

constexpr unsigned textBytes = 8;
constexpr unsigned selectorOffset = 1;

/* The receive thread writes the text while a processing may read it:
 * under a sequence count (Sequenced), so that the reader takes one
 * frame's text whole, never a mix of two frames, without a lock. */
struct SiText {
    char text[textBytes + 1];   /* up to 8 characters and a NUL */
};
struct SiFields {
    Sequenced<SiText> text;
};

struct SiKind {
    /* the parameter is read only as offset 1's selector */
    static constexpr unsigned selectorParameter = selectorOffset;
    using Record = stringinRecord;
    using Fields = SiFields;
    static constexpr Direction direction = Direction::input;
    static constexpr Results results =
        Results().onInit(convertRval).onNoBus(failed).onPending(failed).onRequest(convertRval);
    static constexpr const char *wrongLink = "devSiCan (init_record) Illegal INP field";
    static constexpr const char *badAddress = "devSiCan (init_record) bad CAN address";
    static constexpr canMsgCallback handler = siMessage;

    static DBLINK &link(Record &rec) { return rec.inp; }

    /* every address that parses is accepted */
    static bool setUp(Record &, const canAddress &, Fields &) { return true; }

    /* A frame of another selector is ignored entirely. The text ends at
     * its first NUL, at the end of the frame's data, or after byte 7. */
    static bool store(Fields &f, const canAddress &address, const canFrame &frame)
    {
        const unsigned offset = address.offset;
        if (offset == selectorOffset && frameByte(frame, 0) != address.parameter)
            return false;
        SiText text = {};
        for (unsigned i = 0; offset + i < textBytes; ++i)
            text.text[i] = static_cast<char>(frameByte(frame, offset + i));
        f.text.store(text);
        return true;
    }

    /* One frame's text, up to and including the NUL, which store always
     * leaves in place. */
    static long take(Record &rec, const Fields &f)
    {
        const SiText text = f.text.load();
        for (unsigned i = 0; i <= textBytes; ++i) {
            rec.val[i] = text.text[i];
            if (text.text[i] == '\0')
                break;
        }
        return 0;
    }
};

using Si = Support<SiKind>;

void siMessage(void *user, const canFrame *frame)
{
    Si::message(user, frame);
}

long init_si(void *record)
{
    return Si::initRecord(record);
}

long read_si(void *record)
{
    return Si::read(record);
}

} // namespace

extern "C" {

devcan::dsetIo devSiWiener = {
    5,
    nullptr,
    nullptr,
    devsupEntry(init_si),
    devsupEntry(Si::get_ioint_info),
    devsupEntry(read_si),
};
epicsExportAddress(dset, devSiWiener);

} // extern "C"
