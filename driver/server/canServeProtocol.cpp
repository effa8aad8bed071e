/* canServeProtocol.cpp: the server's reader, command parser and message
 * formats (canServeProtocol.h). */
#include <stdio.h>
#include <string.h>

#include "canServeProtocol.h"

namespace t810 {
namespace serve {

namespace {

// These bytes are skipped between messages only. Inside a message a tab or line end is not
// printable, so take refuses it there.
bool between(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// A byte of 0x80 or above fails either way: as a signed char it is negative and below 0x20, as an
// unsigned one it is above 0x7e.
bool printable(char c) { return c >= 0x20 && c < 0x7f; }

/* ---- words -------------------------------------------------------------- */

constexpr unsigned maxWords = 16;

// The words are pointers into the caller's text with their sizes, not terminated strings, so they
// hold only while that text stays unchanged. Entries from count on are uninitialised.
struct Words {
    const char *at[maxWords];
    size_t size[maxWords];
    unsigned count = 0;
    bool tooMany = false;
};

void split(const char *text, size_t length, Words &words)
{
    size_t i = 0;
    while (i < length) {
        while (i < length && text[i] == ' ') ++i;
        // Trailing blanks end here, so no empty word is ever stored.
        if (i == length) break;
        const size_t start = i;
        while (i < length && text[i] != ' ') ++i;
        // The longest command, add with eight data bytes, has 13 words (name, two of interval,
        // identifier, length, eight bytes), so 16 leaves room. A 17th word makes parseCommand
        // refuse the whole message.
        if (words.count == maxWords) {
            words.tooMany = true;
            return;
        }
        words.at[words.count] = text + start;
        words.size[words.count] = i - start;
        ++words.count;
    }
}

bool is(const Words &w, unsigned i, const char *word)
{
    // The count is tested first because later entries are uninitialised. The sizes must match too,
    // so "sendx" is not "send", and case matters.
    return i < w.count && w.size[i] == strlen(word) && memcmp(w.at[i], word, w.size[i]) == 0;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/* An unsigned number of at most maxDigits digits in the base. */
bool number(const char *at, size_t size, unsigned base, size_t maxDigits, epicsUInt32 &value)
{
    if (size == 0 || size > maxDigits) return false;
    epicsUInt32 v = 0;
    for (size_t i = 0; i < size; ++i) {
        const int d = hexDigit(at[i]);
        if (d < 0 || static_cast<unsigned>(d) >= base) return false;
        const epicsUInt32 next = v * base + static_cast<epicsUInt32>(d);
        if ((next - static_cast<epicsUInt32>(d)) / base != v) return false;   /* wrapped */
        v = next;
    }
    // Stored only on success: a refused word leaves the caller's variable as it was.
    value = v;
    return true;
}

/* ---- the parts of frames and jobs --------------------------------------- */

/* An identifier: 11 bits, or 11 bits with the remote-request flag. */
const char *identifier(const Words &w, unsigned i, epicsUInt32 &id, bool &remote)
{
    epicsUInt32 value;
    if (i >= w.count || !number(w.at[i], w.size[i], 16, 8, value))
        return "identifier is not a hex number";
    // The flag bits are tested before the range, so that such an identifier gets its own reason
    // instead of "above 7FF". Eight hex digits are read for their sake.
    if (value & effFlag) return "extended identifiers are not supported";
    if (value & errFlag) return "error frames cannot be sent";
    remote = (value & rtrFlag) != 0;
    // With the request flag cleared, the range test sees the bare identifier: 7FF passes, 800 does
    // not.
    value &= ~rtrFlag;
    if (value > 0x7FF) return "identifier is above 7FF (extended identifiers are not supported)";
    id = value;
    return nullptr;
}

/* ID DLC BYTES... from word i to the end. */
const char *frame(const Words &w, unsigned i, canFrame &f)
{
    epicsUInt32 id, length;
    bool remote;
    if (const char *why = identifier(w, i, id, remote)) return why;
    if (i + 1 >= w.count || !number(w.at[i + 1], w.size[i + 1], 16, 1, length) || length > 8)
        return "length is not 0 to 8";
    // Cannot go below zero: the length word at i + 1 was just found to exist. In "send 123 2 11
    // 22" i is 1 and there are 5 words, which gives 2 bytes.
    const unsigned bytes = w.count - (i + 2);
    // Bytes past the length stay zero. For a filter this means that changes in them are not looked
    // at, as passes() compares only the mask's set bits.
    memset(&f, 0, sizeof f);
    f.identifier = static_cast<epicsUInt16>(id);
    f.length = static_cast<epicsUInt8>(length);
    // A length without bytes also means a remote request: "send 123 4" asks for 4 bytes, while
    // "send 123 0" is an empty data frame.
    if (remote || (bytes == 0 && length > 0)) {
        if (bytes != 0) return "a remote request carries no data bytes";
        f.rtr = canRemoteRequest;
        return nullptr;
    }
    f.rtr = canDataFrame;
    if (bytes != length) return "the number of data bytes differs from the length";
    for (unsigned b = 0; b < bytes; ++b) {
        epicsUInt32 value;
        if (!number(w.at[i + 2 + b], w.size[i + 2 + b], 16, 2, value))
            return "a data byte is not one or two hex digits";
        f.data[b] = static_cast<epicsUInt8>(value);
    }
    return nullptr;
}

/* SECS USECS at word i, as microseconds in 32 bits (up to some 71 min). */
const char *interval(const Words &w, unsigned i, epicsUInt32 &us)
{
    epicsUInt32 secs, usecs;
    if (i + 1 >= w.count || !number(w.at[i], w.size[i], 10, 10, secs) ||
        !number(w.at[i + 1], w.size[i + 1], 10, 10, usecs))
        return "interval is not seconds and microseconds";
    // Checked before the sum so that it fits 32 bits: the largest result is 4000999999, below
    // 4294967295. "1 500000" gives 1500000.
    if (usecs > 999999 || secs > 4000) return "interval is not 0 to 4000 s and 0 to 999999 us";
    us = secs * 1000000u + usecs;
    return nullptr;
}

const char *lone(const Words &w, Kind kind, Command &c)
{
    if (w.count != 1) return "takes no arguments";
    c.kind = kind;
    return nullptr;
}

// For commands that name an existing job or subscription. The remote-request flag is accepted but
// dropped, so the identifier with and without it names the same entry.
const char *onlyIdentifier(const Words &w, Kind kind, Command &c)
{
    bool remote;
    if (w.count != 2) return "takes one identifier";
    if (const char *why = identifier(w, 1, c.identifier, remote)) return why;
    c.kind = kind;
    return nullptr;
}

} // namespace

/* ---- the reader --------------------------------------------------------- */

MessageReader::Verdict MessageReader::take(const char *bytes, size_t count, size_t &used)
{
    used = 0;
    // A refusal is final, and used stays 0 from then on. A caller looping over its bytes must
    // therefore stop at this verdict, as clientRead does by closing the client.
    if (refused_) return Verdict::notProtocol;
    while (used < count) {
        // The byte that ends a message is counted in used, and what follows it is left for the
        // next call. A message cut by a read is resumed from inMessage_ and length_.
        const char c = bytes[used++];
        if (!inMessage_) {
            if (between(c)) continue;
            if (c != '<') {
                refused_ = true;
                return Verdict::notProtocol;
            }
            inMessage_ = true;
            length_ = 1;
            continue;
        }
        // length_ counts both brackets, so the limit is on the whole message. It is checked before
        // the byte is stored.
        if (++length_ > messageLimit) {
            refused_ = true;
            return Verdict::overlong;
        }
        if (c == '>') {
            inMessage_ = false;
            /* the inside, less the blanks that enclose it */
            size_t start = 0, end = length_ - 2;
            while (start < end && inside_[start] == ' ') ++start;
            while (end > start && inside_[end - 1] == ' ') --end;
            // The ranges may overlap, hence memmove. For "< hi >" length_ is 6 and the inside is 4
            // bytes, trimmed from 1 to 3; length_ then becomes 2, the length of the text, until
            // the next '<' sets it to 1 again.
            memmove(inside_, inside_ + start, end - start);
            inside_[end - start] = '\0';
            length_ = end - start;
            return Verdict::message;
        }
        // A second '<' is refused rather than taken as a new start: there is no resynchronising
        // after an unclosed message.
        if (!printable(c) || c == '<') {
            refused_ = true;
            return Verdict::notProtocol;
        }
        // The '<' is not stored: the first byte inside comes with length_ 2 and goes to index 0.
        inside_[length_ - 2] = c;
    }
    return Verdict::more;
}

/* ---- the commands ------------------------------------------------------- */

const char *parseCommand(const char *inside, size_t length, Command &c)
{
    // Returns null on success, otherwise the reason, which clientRead sends to the client. After a
    // reason the command may be partly filled and must not be handled.
    memset(&c, 0, sizeof c);
    Words w;
    split(inside, length, w);
    if (w.tooMany) return "too many words";
    if (w.count == 0) return "empty message";

    if (is(w, 0, "open")) {
        if (w.count != 2) return "open takes one bus name";
        // Checked before the copy, which adds a terminator after the name.
        if (w.size[1] > busNameLimit) return "bus name longer than 16 characters";
        memcpy(c.busName, w.at[1], w.size[1]);
        c.busName[w.size[1]] = '\0';
        c.kind = Kind::open;
        return nullptr;
    }
    if (is(w, 0, "rawmode")) return lone(w, Kind::rawMode, c);
    if (is(w, 0, "bcmmode")) return lone(w, Kind::bcmMode, c);
    if (is(w, 0, "controlmode")) return lone(w, Kind::controlMode, c);
    if (is(w, 0, "isotpmode")) return lone(w, Kind::isotpMode, c);
    if (is(w, 0, "echo")) return lone(w, Kind::echo, c);
    if (is(w, 0, "send") || is(w, 0, "update")) {
        if (const char *why = frame(w, 1, c.frame)) return why;
        c.kind = is(w, 0, "send") ? Kind::send : Kind::update;
        // Copied out because the handlers look up jobs and subscriptions by the command's
        // identifier, not by the frame's.
        c.identifier = c.frame.identifier;
        return nullptr;
    }
    if (is(w, 0, "add")) {
        // Words 1 and 2 are the interval, and the frame starts at word 3. An interval below 1 ms
        // passes here and is refused by addJob.
        if (const char *why = interval(w, 1, c.intervalUs)) return why;
        if (const char *why = frame(w, 3, c.frame)) return why;
        c.identifier = c.frame.identifier;
        c.kind = Kind::add;
        return nullptr;
    }
    if (is(w, 0, "filter")) {
        if (const char *why = interval(w, 1, c.intervalUs)) return why;
        if (const char *why = frame(w, 3, c.frame)) return why;
        // Without bytes, frame() would have made the mask a remote request with nothing to
        // compare. Length 0 is let through: its mask is all zero, so only a change of length or
        // frame type counts as a change.
        if (c.frame.rtr == canRemoteRequest && c.frame.length > 0) return "filter needs its mask bytes";
        c.identifier = c.frame.identifier;
        c.kind = Kind::filter;
        return nullptr;
    }
    if (is(w, 0, "subscribe")) {
        bool remote;
        if (w.count != 4) return "subscribe takes seconds, microseconds and an identifier";
        if (const char *why = interval(w, 1, c.intervalUs)) return why;
        if (const char *why = identifier(w, 3, c.identifier, remote)) return why;
        c.kind = Kind::subscribe;
        return nullptr;
    }
    if (is(w, 0, "delete")) return onlyIdentifier(w, Kind::remove, c);
    if (is(w, 0, "unsubscribe")) return onlyIdentifier(w, Kind::unsubscribe, c);
    if (is(w, 0, "statistics")) {
        epicsUInt32 ms;
        // Seven digits keep the value well inside 32 bits. 0 is valid and stops the reports, since
        // clientService skips them while statMs is 0.
        if (w.count != 2 || !number(w.at[1], w.size[1], 10, 7, ms))
            return "statistics takes an interval in ms, 0 to 9999999";
        c.intervalUs = ms;   /* kept in ms: the caller's unit */
        c.kind = Kind::statistics;
        return nullptr;
    }
    // Tested last, as it looks only at the second word: the first may be anything that is not a
    // command above. The settings themselves are not parsed, because handle refuses them all.
    if (w.count >= 2 && (is(w, 1, "B") || is(w, 1, "C"))) {
        c.kind = Kind::busSettings;
        return nullptr;
    }
    return "unknown command";
}

/* ---- what the server writes --------------------------------------------- */

namespace {

// The length of the text that stands in out. When the text was cut, snprintf returns the length it
// would have had, so the terminated text is measured instead.
size_t finish(int written, char (&out)[outLimit])
{
    return written > 0 && static_cast<size_t>(written) < outLimit ? static_cast<size_t>(written)
                                                                   : strlen(out);
}

// Writes two digits a byte and a terminator, so the target needs 2 * count + 1 bytes: 17 for
// eight. 0A F3 becomes "0AF3"; a count of 0 gives an empty string.
void hexBytes(const epicsUInt8 *data, unsigned count, char *to)
{
    static const char digits[] = "0123456789ABCDEF";
    for (unsigned i = 0; i < count; ++i) {
        to[2 * i] = digits[data[i] >> 4];
        to[2 * i + 1] = digits[data[i] & 0xF];
    }
    to[2 * count] = '\0';
}

} // namespace

// Identifier 123 with bytes 11 22 at 5 s and 42 us becomes "< frame 123 5.000042 1122 >". The
// microseconds are padded to six digits, or 42 us would read as .42 s.
size_t formatFrame(const canFrame &f, epicsUInt32 seconds, epicsUInt32 micros,
                   char (&out)[outLimit])
{
    char data[17];
    const bool remote = f.rtr == canRemoteRequest;
    // The cap at 8 keeps the digits inside data[17] whatever length the frame carries. A remote
    // request shows no bytes, and its length is not passed on.
    const unsigned count = remote ? 0 : (f.length < 8 ? f.length : 8);
    hexBytes(f.data, count, data);
    // A remote request is told apart by its eight-digit identifier with the request flag set, the
    // same form identifier() accepts.
    const int n = remote
        ? snprintf(out, outLimit, "< frame %08X %u.%06u %s >",
                   static_cast<unsigned>(rtrFlag | (f.identifier & 0x7FFu)), seconds, micros, data)
        : snprintf(out, outLimit, "< frame %03X %u.%06u %s >",
                   static_cast<unsigned>(f.identifier & 0x7FFu), seconds, micros, data);
    return finish(n, out);
}

// Writes a bus status as an error frame. Bus off has a class of its own and leaves all eight bytes
// zero; the other states share the controller class and are told apart by data[1], where any
// status but canBusError reads as active.
size_t formatBusEvent(epicsInt32 busStatus, epicsUInt32 seconds, epicsUInt32 micros,
                      char (&out)[outLimit])
{
    epicsUInt8 data[8] = {};
    epicsUInt32 errorClass;
    if (busStatus == canBusOff) {
        errorClass = errClassBusOff;
    } else {
        errorClass = errClassController;
        data[1] = busStatus == canBusError ? errCtrlWarnings : errCtrlActive;
    }
    char text[17];
    hexBytes(data, 8, text);
    return finish(snprintf(out, outLimit, "< error %08X %u.%06u %s >",
                           static_cast<unsigned>(errFlag | errorClass), seconds, micros, text),
                  out);
}

// Received bytes and messages come first, then sent ones. The counters are 32 bits wide, so the
// longest text, with four ten-digit numbers, is 52 characters.
size_t formatStat(epicsUInt32 rbytes, epicsUInt32 rpackets, epicsUInt32 tbytes,
                  epicsUInt32 tpackets, char (&out)[outLimit])
{
    return finish(snprintf(out, outLimit, "< stat %u %u %u %u >", rbytes, rpackets, tbytes,
                           tpackets),
                  out);
}

} // namespace serve
} // namespace t810
