/* devBoCan.cpp: bo records send one bit in a byte of a CAN frame. */
#include <boRecord.h>

#include "devCanByte.h"

#include <epicsExport.h>

namespace {

using namespace devcan;

// Gives bo records their CAN output by joining ByteOutput to Support. init_bo attaches the block
// that write_bo needs to send its frame, and registers boMessage.
void boMessage(void *user, const canFrame *frame);

struct BoKind : ByteOutput<boRecord, false> {
    static constexpr const char *wrongLink = "devBoCan (init_record) Illegal OUT field";
    static constexpr const char *badAddress = "devBoCan (init_record) bad CAN address";
    // Called for received frames; it leads to a write only for a remote request while the record
    // is scanned on I/O Intr.
    static constexpr canMsgCallback handler = boMessage;
};

using Bo = Support<BoKind>;

void boMessage(void *user, const canFrame *frame)
{
    Bo::message(user, frame);
}

long init_bo(void *record)
{
    return Bo::initRecord(record);
}

long write_bo(void *record)
{
    return Bo::write(record);
}

} // namespace

extern "C" {

devcan::dsetIo devBoCan = {
    5,
    nullptr,
    nullptr,
    devsupEntry(init_bo),
    devsupEntry(Bo::get_ioint_info),
    devsupEntry(write_bo),
};
epicsExportAddress(dset, devBoCan);

} // extern "C"
