/* devMbbiCan.cpp: mbbi records read a group of bits of a byte of a CAN frame. */
#include <mbbiRecord.h>

#include "devCanByte.h"

#include <epicsExport.h>

namespace {

using namespace devcan;

// Binds the shared byte-input base to mbbiRecord; the message, init and read functions forward to
// Mbbi, and the table at the end hands the entries to the framework.
void mbbiMessage(void *user, const canFrame *frame);

// With NOBT 2 and parameter 4, MASK 0x3 becomes 0x30; a byte 0xA7 then gives RVAL 0x20, which the
// record support shifts down to 2.
struct MbbiKind : ByteInput<mbbiRecord, true> {
    static constexpr const char *wrongLink = "devMbbiCan (init_record) Illegal INP field";
    static constexpr const char *badAddress = "devMbbiCan (init_record) bad CAN address";
    static constexpr canMsgCallback handler = mbbiMessage;
};

using Mbbi = Support<MbbiKind>;

void mbbiMessage(void *user, const canFrame *frame)
{
    Mbbi::message(user, frame);
}

long init_mbbi(void *record)
{
    return Mbbi::initRecord(record);
}

long read_mbbi(void *record)
{
    return Mbbi::read(record);
}

} // namespace

extern "C" {

devcan::dsetIo devMbbiCan = {
    5,
    nullptr,
    nullptr,
    devsupEntry(init_mbbi),
    devsupEntry(Mbbi::get_ioint_info),
    devsupEntry(read_mbbi),
};
epicsExportAddress(dset, devMbbiCan);

} // extern "C"
