/* devMbboCan.cpp: mbbo records send a group of bits in a byte of a CAN frame. */
#include <mbboRecord.h>

#include "devCanByte.h"

#include <epicsExport.h>

namespace {

using namespace devcan;

// Connects mbbo records to the shared byte-output base, which builds the frame from RVAL; init and
// write reach it through Mbbo and the table at the end.
void mbboMessage(void *user, const canFrame *frame);

// RVAL 0x20 with MASK 0x30 at offset 2 makes a 3-byte frame 00 00 20; the bits outside MASK go out
// as 0.
struct MbboKind : ByteOutput<mbboRecord, true> {
    static constexpr const char *wrongLink = "devMbboCan (init_record) Illegal OUT field";
    static constexpr const char *badAddress = "devMbboCan (init_record) bad CAN address";
    static constexpr canMsgCallback handler = mbboMessage;
};

using Mbbo = Support<MbboKind>;

void mbboMessage(void *user, const canFrame *frame)
{
    Mbbo::message(user, frame);
}

long init_mbbo(void *record)
{
    return Mbbo::initRecord(record);
}

long write_mbbo(void *record)
{
    return Mbbo::write(record);
}

} // namespace

extern "C" {

devcan::dsetIo devMbboCan = {
    5,
    nullptr,
    nullptr,
    devsupEntry(init_mbbo),
    devsupEntry(Mbbo::get_ioint_info),
    devsupEntry(write_mbbo),
};
epicsExportAddress(dset, devMbboCan);

} // extern "C"
