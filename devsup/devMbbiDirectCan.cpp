/* devMbbiDirectCan.cpp: mbbiDirect records read a group of bits of a byte of a CAN frame. */
#include <mbbiDirectRecord.h>

#include "devCanByte.h"

#include <epicsExport.h>

namespace {

using namespace devcan;

// Lets mbbiDirect records read a bit group: MbbiDirectKind says how a frame byte is stored and
// masked into RVAL, and Support built on it backs the functions in the table.
void mbbiDirectMessage(void *user, const canFrame *frame);

// A frame too short to carry the byte at the offset stores 0, so the next RVAL is 0, not the
// earlier value.
struct MbbiDirectKind : ByteInput<mbbiDirectRecord, true> {
    static constexpr const char *wrongLink = "devMbbiDirectCan (init_record) Illegal INP field";
    static constexpr const char *badAddress = "devMbbiDirectCan (init_record) bad CAN address";
    // Needs the declaration above: the handler's body uses Support<MbbiDirectKind>, which in turn
    // needs this kind.
    static constexpr canMsgCallback handler = mbbiDirectMessage;
};

using MbbiDirect = Support<MbbiDirectKind>;

void mbbiDirectMessage(void *user, const canFrame *frame)
{
    MbbiDirect::message(user, frame);
}

long init_mbbiDirect(void *record)
{
    return MbbiDirect::initRecord(record);
}

long read_mbbiDirect(void *record)
{
    return MbbiDirect::read(record);
}

} // namespace

extern "C" {

devcan::dsetIo devMbbiDirectCan = {
    5,
    nullptr,
    nullptr,
    devsupEntry(init_mbbiDirect),
    devsupEntry(MbbiDirect::get_ioint_info),
    devsupEntry(read_mbbiDirect),
};
epicsExportAddress(dset, devMbbiDirectCan);

} // extern "C"
