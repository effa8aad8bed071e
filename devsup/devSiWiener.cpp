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

/* The receive thread writes the text while a processing may read it: a
 * sequence count, odd while the text is being written, lets the reader
 * take one frame's text whole (it reads again when the count moved),
 * never a mix of two frames, without a lock. */
struct SiFields {
    epicsUInt32 sequence;
    char text[textBytes + 1];   /* up to 8 characters and a NUL */
};

struct SiKind {
    /* the parameter is read only as offset 1's selector */
    static constexpr unsigned selectorParameter = selectorOffset;
    using Record = stringinRecord;
    using Fields = SiFields;
    static constexpr Direction direction = Direction::input;
    static constexpr Results results{0, -1, -1, 0};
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
        /* each byte a release store: none is seen before the odd count */
        const epicsUInt32 count = loadRelaxed(f.sequence);
        storeRelaxed(f.sequence, count + 1);
        for (unsigned i = 0; offset + i < textBytes; ++i)
            storeRelease(f.text[i], static_cast<char>(frameByte(frame, offset + i)));
        storeRelease(f.text[textBytes - offset], '\0');
        storeRelease(f.sequence, count + 2);
        return true;
    }

    /* One frame's text, up to and including the NUL, which store always
     * leaves in place. */
    static long take(Record &rec, const Fields &f)
    {
        /* each byte an acquire load: the count is read again after all */
        char text[textBytes + 1];
        for (;;) {
            const epicsUInt32 before = loadAcquire(f.sequence);
            for (unsigned i = 0; i <= textBytes; ++i)
                text[i] = loadAcquire(f.text[i]);
            if (!(before & 1u) && loadRelaxed(f.sequence) == before)
                break;
        }
        for (unsigned i = 0; i <= textBytes; ++i) {
            rec.val[i] = text[i];
            if (text[i] == '\0')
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
