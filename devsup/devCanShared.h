/* devCanShared.h: helpers of the CAN device support that need no record
 * kind: shared words, alarms, record processing and the frame bytes.
 *
 * Private to the device support.
 */
#ifndef INC_devCanShared_H
#define INC_devCanShared_H

#include <string.h>

#include <cstdint>

#include <alarm.h>
#include <dbCommon.h>
#include <devSup.h>
#include <epicsTypes.h>

#include "canBus.h"
#include "t810Atomic.h"

namespace devcan {

/* What device support returns to its record (the framework's convention):
 * done with RVAL to convert (an input's into VAL; at an output's
 * init_record, its RVAL into VAL), done with nothing to convert (VAL as
 * the support left it), or failed (the record alarms). */
constexpr long convertRval = 0;
constexpr long noConversion = 2;
constexpr long failed = -1;

/* Pending conditions of a block (its `status`): the alarm each one gives. */
constexpr epicsInt32 noCondition = 0;
constexpr epicsInt32 commFailure = COMM_ALARM;          /* 9: bus error or bus-off */
constexpr epicsInt32 requestOutstanding = TIMEOUT_ALARM; /* 10: a remote request waits */

/* Words shared between the receive thread, the callback threads and the
 * processing thread, which holds the record's lock but no lock of ours:
 * through t810Atomic.h. Values and flags are relaxed; a pending condition
 * is released after the value it announces and acquired before that value
 * is read. */

/* A double shared the same way: Sequenced<double> (t810Atomic.h). */
using SharedDouble = Sequenced<double>;

/* Replace expected by desired; false (and nothing written) if the word held
 * something else. */
inline bool replace(epicsInt32 &word, epicsInt32 expected, epicsInt32 desired)
{
    return compareExchangeAcqRel(word, expected, desired);
}
inline epicsInt32 takeCondition(epicsInt32 &word)
{
    return exchangeAcqRel(word, static_cast<epicsInt32>(noCondition));
}

/* The framework's interruptAccept: set once record initialisation is over. */
bool interruptAccepted();
/* The record's SCAN is I/O Intr (read without its lock: a handler asks). */
bool scannedOnInterrupt(const dbCommon *record);
bool errorsSilenced();
/* The line printed before a record error of the table that message
 * begins with: "devAiCan: <record>: <problem>". */
void sayLinkProblem(const char *message, const char *record, const char *problem);

/* Raise a new alarm with invalid severity, only ever upward. */
void raiseAlarm(dbCommon *record, epicsEnum16 condition);
/* The alarm of a pending condition: 9 stays 9, 10 stays 10 where the
 * kind knows time-outs (inputs), anything else is 17 (undefined). */
void raiseCondition(dbCommon *record, epicsInt32 condition, bool timeouts);

/* The record's own process routine from its record-support table, called
 * directly (also while PACT is set). The caller holds the record's lock. */
void processRecord(dbCommon *record);

/* The framework's device-support tables as the kinds fill them: the I/O
 * entry is the kind's read or write, the analog kinds add special_linconv. */
struct dsetIo {
    long number;
    DEVSUPFUN report;
    DEVSUPFUN init;
    DEVSUPFUN init_record;
    DEVSUPFUN get_ioint_info;
    DEVSUPFUN io;
};
struct dsetAnalog {
    long number;
    DEVSUPFUN report;
    DEVSUPFUN init;
    DEVSUPFUN init_record;
    DEVSUPFUN get_ioint_info;
    DEVSUPFUN io;
    DEVSUPFUN special_linconv;
};

/* Entry of a device-support table (the framework declares the entries
 * without their real parameters). */
template <class F>
inline DEVSUPFUN devsupEntry(F function)
{
    return reinterpret_cast<DEVSUPFUN>(reinterpret_cast<void (*)()>(function));
}

/* ---- frame data, most significant byte first ----------------------------- */

/* Data byte i of a received frame. Bytes the frame does not carry (from
 * its length on, or beyond the eighth) read as 0: the receive path leaves
 * them undefined, and nothing beyond the data array is ever read. */
inline epicsUInt8 frameByte(const canFrame &frame, unsigned i)
{
    const unsigned carried = frame.length < 8 ? frame.length : 8;
    return i < carried ? frame.data[i] : 0;
}

/* The unsigned integer in width bytes from offset on. */
inline std::uint64_t readBigEndian(const canFrame &frame, unsigned offset, unsigned width)
{
    std::uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i)
        value = (value << 8) | frameByte(frame, offset + i);
    return value;
}

/* The low width bytes of value into data bytes 0 to width - 1. */
inline void writeBigEndian(canFrame &frame, std::uint64_t value, unsigned width)
{
    for (unsigned i = 0; i < width; ++i)
        frame.data[i] = static_cast<epicsUInt8>(value >> (8 * (width - 1 - i)));
}

/* IEEE 754 bit patterns; integers and floating values share their byte
 * order on every target, so a copy of the object is the conversion. */
inline epicsUInt32 bitsOf(float value)
{
    epicsUInt32 bits;
    memcpy(&bits, &value, sizeof bits);
    return bits;
}
inline std::uint64_t bitsOf(double value)
{
    std::uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    return bits;
}
inline float singleOf(epicsUInt32 bits)
{
    float value;
    memcpy(&value, &bits, sizeof value);
    return value;
}
inline double doubleOf(std::uint64_t bits)
{
    double value;
    memcpy(&value, &bits, sizeof value);
    return value;
}

} // namespace devcan

#endif /* INC_devCanShared_H */
