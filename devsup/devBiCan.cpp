/* devBiCan.cpp: bi records show one bit of a byte of a CAN frame. */
#include <biRecord.h>

#include "devCanByte.h"

#include <epicsExport.h>

namespace {

using namespace devcan;

// Gives bi records their CAN input by joining ByteInput to Support. init_bi must run first, since
// it attaches the block and registers biMessage, which stores frames for read_bi to use.
void biMessage(void *user, const canFrame *frame);

struct BiKind : ByteInput<biRecord, false> {
    static constexpr const char *wrongLink = "devBiCan (init_record) Illegal INP field";
    static constexpr const char *badAddress = "devBiCan (init_record) bad CAN address";
    // Named here before its body exists, because that body needs Bi, which is built from this
    // struct.
    static constexpr canMsgCallback handler = biMessage;
};

using Bi = Support<BiKind>;

void biMessage(void *user, const canFrame *frame)
{
    Bi::message(user, frame);
}

long init_bi(void *record)
{
    return Bi::initRecord(record);
}

long read_bi(void *record)
{
    return Bi::read(record);
}

} // namespace

extern "C" {

devcan::dsetIo devBiCan = {
    5,
    nullptr,
    nullptr,
    devsupEntry(init_bi),
    devsupEntry(Bi::get_ioint_info),
    devsupEntry(read_bi),
};
epicsExportAddress(dset, devBiCan);

} // extern "C"
