/* devMbboDirectCan.cpp: mbboDirect records send a group of bits in a byte of a CAN frame. */
#include <mbboDirectRecord.h>

#include "devCanByte.h"

#include <epicsExport.h>

namespace {

using namespace devcan;

// Gives mbboDirect records their output support: initialisation moves MASK up by the address
// parameter, and a write builds its frame byte from RVAL AND MASK.
void mbboDirectMessage(void *user, const canFrame *frame);

// A parameter outside 0 to 7 makes setUp return false before SHFT or MASK is changed.
struct MbboDirectKind : ByteOutput<mbboDirectRecord, true> {
    static constexpr const char *wrongLink = "devMbboDirectCan (init_record) Illegal OUT field";
    static constexpr const char *badAddress = "devMbboDirectCan (init_record) bad CAN address";
    static constexpr canMsgCallback handler = mbboDirectMessage;
};

using MbboDirect = Support<MbboDirectKind>;

void mbboDirectMessage(void *user, const canFrame *frame)
{
    MbboDirect::message(user, frame);
}

long init_mbboDirect(void *record)
{
    return MbboDirect::initRecord(record);
}

long write_mbboDirect(void *record)
{
    return MbboDirect::write(record);
}

} // namespace

extern "C" {

// The order must follow dsetIo, with the write entry last: devsupEntry casts the signatures away,
// so the compiler accepts swapped entries.
devcan::dsetIo devMbboDirectCan = {
    5,
    nullptr,
    nullptr,
    devsupEntry(init_mbboDirect),
    devsupEntry(MbboDirect::get_ioint_info),
    devsupEntry(write_mbboDirect),
};
epicsExportAddress(dset, devMbboDirectCan);

} // extern "C"
