/* canServeProtocol.h: the socketcand text protocol as the network server
 * (canServe.cpp) reads and writes it, apart from sockets and threads so
 * that it is tested and fuzzed alone.
 *
 * A stream carries messages "< word word ... >". MessageReader cuts a
 * stream, given in pieces of any size, into messages; parseCommand reads
 * one message's inside; the format functions write the server's
 * messages.
 *
 * What the reader accepts: blanks, tabs and line ends between messages;
 * inside a message any printable ASCII but '<'. It refuses, and the
 * connection is then closed: a message longer than messageLimit bytes
 * (its brackets included), and any other byte between messages (binary
 * input, a stray '>').
 *
 * Identifiers: standard 11-bit ones, in hex. A remote request carries
 * Linux's remote-request flag in its identifier (0x40000000, written as
 * eight digits: 40000123), as a SocketCAN identifier does; a "send" whose
 * length is above 0 and that gives no bytes is a remote request too, as
 * python-can 4.1 writes one (it drops the flag).
 *
 * Private to the driver.
 */
#ifndef INC_canServeProtocol_H
#define INC_canServeProtocol_H

#include <stddef.h>

#include <epicsTypes.h>

#include "canBus.h"

namespace t810 {
namespace serve {

/* Longest message read, "<" and ">" included: the longest command
 * ("< filter 4294967295 999999 40000123 8 ff ff ff ff ff ff ff ff >") fits
 * with room. */
constexpr size_t messageLimit = 128;
/* Longest bus name "open" takes, as socketcand's. */
constexpr size_t busNameLimit = 16;
/* Linux's flags in a CAN identifier (linux/can.h). */
constexpr epicsUInt32 rtrFlag = 0x40000000u;
constexpr epicsUInt32 errFlag = 0x20000000u;
constexpr epicsUInt32 effFlag = 0x80000000u;

class MessageReader {
public:
    enum class Verdict { more, message, overlong, notProtocol };

    /* Takes bytes until a message is complete or the stream is refused;
     * used says how many of the bytes it took. On message, text() holds
     * the message's inside (between "<" and ">", ends trimmed). After
     * overlong or notProtocol the reader stays refused. */
    Verdict take(const char *bytes, size_t count, size_t &used);
    const char *text() const { return inside_; }
    size_t length() const { return length_; }

private:
    bool inMessage_ = false;
    bool refused_ = false;
    size_t length_ = 0;         /* bytes of the message so far, "<" included */
    char inside_[messageLimit + 1] = {};
};

enum class Kind {
    open, rawMode, bcmMode, controlMode, isotpMode, echo, send, statistics,
    add, update, remove, filter, subscribe, unsubscribe, busSettings
};

struct Command {
    Kind kind;
    char busName[busNameLimit + 1];   /* open */
    canFrame frame;                   /* send, add, update: the frame; filter: the mask */
    epicsUInt32 identifier;           /* delete, subscribe, unsubscribe, filter */
    epicsUInt32 intervalUs;           /* add, filter, subscribe; statistics: ms x 1000 */
};

/* The command in a message's inside; null on success, else why it is
 * refused (a short text without '<' or '>'). */
const char *parseCommand(const char *inside, size_t length, Command &command);

/* Longest message the server writes, terminator and separator included. */
constexpr size_t outLimit = 96;

/* "< frame 123 1700000000.123456 1122 >": a frame with its time stamp
 * (POSIX seconds and microseconds). Returns the length written. */
size_t formatFrame(const canFrame &frame, epicsUInt32 seconds, epicsUInt32 micros,
                   char (&out)[outLimit]);
/* "< error 20000040 1700000000.123456 0000000000000000 >": a bus event as
 * Linux's error frame: the error class in the identifier, its details in
 * the data bytes (linux/can/error.h). */
size_t formatBusEvent(epicsInt32 busStatus, epicsUInt32 seconds, epicsUInt32 micros,
                      char (&out)[outLimit]);
/* "< stat rbytes rpackets tbytes tpackets >" */
size_t formatStat(epicsUInt32 rbytes, epicsUInt32 rpackets, epicsUInt32 tbytes,
                  epicsUInt32 tpackets, char (&out)[outLimit]);

/* Linux's error classes for the bus events (linux/can/error.h). */
constexpr epicsUInt32 errClassController = 0x04;
constexpr epicsUInt32 errClassBusOff = 0x40;
constexpr epicsUInt8 errCtrlWarnings = 0x0C;   /* receive and transmit warning */
constexpr epicsUInt8 errCtrlActive = 0x40;     /* back to error active */

} // namespace serve
} // namespace t810

#endif /* INC_canServeProtocol_H */
