/* simFrame.cpp: frames, their text form, their length on the wire and the
 * controller's bit timing. */
#include "simulation.h"

#include <cctype>
#include <cstdio>

namespace sim {

// Makes, compares, prints and parses CAN frames, counts the bits they take on the bus, and decodes
// the controller's timing bytes. formatFrame and parseFrame share one text form, so the output of
// one can be read by the other. Equality checks the length code as well as the data bytes, so two
// frames with the same eight bytes but codes 8 and 9 differ.
bool Frame::operator==(const Frame &other) const
{
    if (id != other.id || remote != other.remote || length != other.length)
        return false;
    for (unsigned i = 0; i < dataBytes(); ++i)
        if (data[i] != other.data[i])
            return false;
    return true;
}

Frame dataFrame(unsigned id, std::vector<std::uint8_t> bytes)
{
    Frame f;
    f.id = static_cast<std::uint16_t>(id & 0x7FF);
    f.length = static_cast<std::uint8_t>(bytes.size() > 8 ? 8 : bytes.size());
    for (unsigned i = 0; i < f.length; ++i)
        f.data[i] = bytes[i];
    return f;
}

Frame remoteFrame(unsigned id, unsigned length)
{
    Frame f;
    f.id = static_cast<std::uint16_t>(id & 0x7FF);
    f.remote = true;
    // Four bits are kept, so codes 9 to 15 survive here, whereas dataFrame cuts its length to 8.
    f.length = static_cast<std::uint8_t>(length & 0x0F);
    return f;
}

// Identifier 0x123 with bytes 0A FF gives "123#0AFF"; a remote request gives "123#R" for length 0,
// "123#R4" for 4 and "123#R8_C" for 12.
std::string formatFrame(const Frame &frame)
{
    char buf[40];
    int n = std::snprintf(buf, sizeof buf, "%03X#", frame.id & 0x7FFu);
    std::string text(buf, static_cast<std::size_t>(n));
    if (frame.remote) {
        text += 'R';
        if (frame.length > 8) {             /* "R8_C": length code above 8 */
            std::snprintf(buf, sizeof buf, "8_%X", frame.length);
            text += buf;
        } else if (frame.length) {
            text += static_cast<char>('0' + frame.length);
        }
        return text;
    }
    for (unsigned i = 0; i < frame.dataBytes(); ++i) {
        std::snprintf(buf, sizeof buf, "%02X", frame.data[i]);
        text += buf;
    }
    if (frame.length > 8) {
        std::snprintf(buf, sizeof buf, "_%X", frame.length);
        text += buf;
    }
    return text;
}

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool fail(std::string *why, const char *reason)
{
    if (why)
        *why = reason;
    return false;
}

} // namespace

// The result is built in a local frame and copied out at the two successful returns, so the
// caller's frame is unchanged when parsing fails. The reason is stored if why is not null.
bool parseFrame(const std::string &text, Frame &frame, std::string *why)
{
    std::size_t hash = text.find('#');
    if (hash == std::string::npos)
        return fail(why, "no '#' between identifier and data");
    if (hash == 8)
        return fail(why, "extended identifiers are not supported");
    if (hash != 3)
        return fail(why, "identifier must be three hex digits");
    unsigned id = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        int d = hexDigit(text[i]);
        if (d < 0)
            return fail(why, "identifier is not hexadecimal");
        id = id * 16 + static_cast<unsigned>(d);
    }
    // Three hex digits reach FFF, but a standard identifier has 11 bits.
    if (id > 0x7FF)
        return fail(why, "identifier above 7FF");
    Frame f;
    f.id = static_cast<std::uint16_t>(id);
    std::size_t pos = hash + 1;
    if (pos < text.size() && text[pos] == '#')
        return fail(why, "CAN FD frames are not supported");
    if (pos < text.size() && (text[pos] == 'R' || text[pos] == 'r')) {
        f.remote = true;
        ++pos;
        if (pos < text.size()) {
            int d = hexDigit(text[pos]);
            if (d < 0 || d > 8)
                return fail(why, "remote request length must be one digit 0 to 8");
            f.length = static_cast<std::uint8_t>(d);
            // Here pos is at the length digit. In "R8_C" the suffix takes the next two characters
            // and must end the text, hence pos + 3; any other tail yields -1 and is refused.
            if (pos + 1 != text.size()) {
                int code = pos + 3 == text.size() && text[pos + 1] == '_'
                               ? hexDigit(text[pos + 2]) : -1;
                if (d != 8 || code < 9)
                    return fail(why, "remote request length must be one digit 0 to 8");
                f.length = static_cast<std::uint8_t>(code);
            }
        }
        frame = f;
        return true;
    }
    unsigned count = 0;
    while (pos < text.size() && text[pos] != '_') {
        // Dots may separate byte pairs, as in "11.22"; one inside a pair is not a hex digit and
        // fails below.
        if (text[pos] == '.') {
            ++pos;
            continue;
        }
        int hi = hexDigit(text[pos]);
        int lo = pos + 1 < text.size() ? hexDigit(text[pos + 1]) : -1;
        if (hi < 0 || lo < 0)
            return fail(why, "data must be pairs of hex digits");
        if (count == 8)
            return fail(why, "more than 8 data bytes");
        f.data[count++] = static_cast<std::uint8_t>(hi * 16 + lo);
        pos += 2;
    }
    f.length = static_cast<std::uint8_t>(count);
    if (pos < text.size()) {   /* "_X": length code 9..15 with 8 bytes */
        int d = pos + 2 == text.size() ? hexDigit(text[pos + 1]) : -1;
        if (count != 8 || d < 9)
            return fail(why, "length code suffix needs 8 data bytes and a digit 9 to F");
        f.length = static_cast<std::uint8_t>(d);
    }
    frame = f;
    return true;
}

// An unstuffed frame with 8 data bytes has 19 header, 64 data and 15 CRC bits, plus 13 trailing
// bits: 111 in all. A remote request carries no data and comes to 47. Stuff bits are added to
// these.
unsigned frameBits(const Frame &frame)
{
    /* start of frame through CRC: the part that is bit-stuffed */
    std::uint8_t bits[19 + 64 + 15];
    unsigned n = 0;
    auto put = [&](unsigned value, unsigned width) {
        for (unsigned i = width; i-- > 0;)
            bits[n++] = static_cast<std::uint8_t>((value >> i) & 1);
    };
    put(0, 1);                              /* start of frame */
    put(frame.id & 0x7FFu, 11);
    put(frame.remote ? 1 : 0, 1);           /* RTR */
    put(0, 2);                              /* IDE, r0 */
    put(frame.length & 0x0Fu, 4);
    for (unsigned i = 0; i < frame.dataBytes(); ++i)
        put(frame.data[i], 8);
    // The CRC runs over the header and data bits, so it must be finished before put() appends it
    // and moves n.
    unsigned crc = 0;
    for (unsigned i = 0; i < n; ++i) {
        unsigned next = bits[i] ^ ((crc >> 14) & 1);
        crc = (crc << 1) & 0x7FFF;
        if (next)
            crc ^= 0x4599;
    }
    put(crc, 15);

    unsigned stuffed = 0, run = 0;
    int last = -1;
    for (unsigned i = 0; i < n; ++i) {
        if (bits[i] == last) {
            ++run;
        } else {
            last = bits[i];
            run = 1;
        }
        // The inserted bit counts towards the next run: after five zeros and the stuffed one, four
        // more ones complete another run of five.
        if (run == 5) {                     /* complement bit starts a new run */
            ++stuffed;
            last = !bits[i];
            run = 1;
        }
    }
    /* CRC delimiter, ACK slot and delimiter, end of frame, intermission */
    return n + stuffed + 1 + 2 + 7 + 3;
}

// Reverses the packing in bitTimingFor. Bytes 0x00 and 0x1C give prescaler 1, tseg1 13, tseg2 2
// and 16 quanta, hence 500000 bit/s with the sample point at 87.5 %.
BitTiming decodeBitTiming(std::uint8_t btr0, std::uint8_t btr1)
{
    BitTiming t;
    t.syncJumpWidth = (btr0 >> 6) + 1u;
    t.prescaler = (btr0 & 0x3Fu) + 1u;
    t.tripleSampling = (btr1 & 0x80) != 0;
    t.tseg2 = ((btr1 >> 4) & 0x07u) + 1u;
    t.tseg1 = (btr1 & 0x0Fu) + 1u;
    t.quanta = 1 + t.tseg1 + t.tseg2;
    /* a quantum is two periods of the 16 MHz clock per prescaler step */
    t.bitRate = 16e6 / (2.0 * t.prescaler * t.quanta);
    t.samplePoint = 100.0 * (1 + t.tseg1) / t.quanta;
    return t;
}

} // namespace sim
