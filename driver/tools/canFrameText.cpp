/* canFrameText.cpp: the frame text's parser and printer (canFrameText.h). */
#include "canFrameText.h"

#include "pca82c200.h"

namespace {

constexpr char upperHex[] = "0123456789ABCDEF";

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isHex(char c) { return hexValue(c) >= 0; }

/* Hex digits from text on. */
size_t hexRun(const char *text)
{
    size_t n = 0;
    while (isHex(text[n])) ++n;
    return n;
}

/* "_" and a length code 9 to F after 8 bytes (candump's raw length code):
 * the code; 0 when text is not such a suffix. */
unsigned rawLengthCode(const char *text)
{
    if (text[0] != '_' || text[1] == '\0' || text[2] != '\0') return 0;
    const int code = hexValue(text[1]);
    return code > 8 ? static_cast<unsigned>(code) : 0;
}

/* The remote request's part after "R": nothing, one digit 0 to 8, or
 * "8_" and a length code 9 to F. */
const char *parseRemote(const char *text, canFrame &frame)
{
    if (*text == '\0') {
        frame.length = 0;
        return nullptr;
    }
    if (text[0] == '8' && text[1] == '_') {
        const unsigned code = rawLengthCode(text + 1);
        if (!code) return "a length code after '_' is one hex digit, 9 to F";
        frame.length = static_cast<epicsUInt8>(code);
        return nullptr;
    }
    if (text[0] < '0' || text[0] > '8' || text[1] != '\0')
        return "a remote request's length is one digit, 0 to 8 (or 8_9 to 8_F)";
    frame.length = static_cast<epicsUInt8>(text[0] - '0');
    return nullptr;
}

/* Pairs of hex digits, a single "." allowed between two of them. */
const char *parseData(const char *text, canFrame &frame)
{
    unsigned count = 0;
    for (const char *at = text; *at;) {
        if (*at == '_') {
            const unsigned code = rawLengthCode(at);
            if (count != pca::DATA_BYTES)
                return "a length code after '_' follows 8 data bytes";
            if (!code) return "a length code after '_' is one hex digit, 9 to F";
            frame.length = static_cast<epicsUInt8>(code);
            return nullptr;
        }
        if (*at == '.') {
            if (at == text || !isHex(at[1]))
                return "a '.' stands only between two bytes";
            ++at;
        }
        if (!isHex(at[0]))
            return "data are hex digits";
        if (!isHex(at[1]))
            return at[1] == '\0' || at[1] == '.' ? "data take two hex digits a byte (odd count)"
                                                  : "data are hex digits";
        if (count == pca::DATA_BYTES)
            return "more than 8 data bytes";
        frame.data[count++] = static_cast<epicsUInt8>(hexValue(at[0]) << 4 | hexValue(at[1]));
        at += 2;
    }
    frame.length = static_cast<epicsUInt8>(count);
    return nullptr;
}

} // namespace

const char t810::frameTextForms[] =
    "123#DEADBEEF, 123#DE.AD.BE.EF, 123# (no data), 123#R or 123#R4 (remote request, length 4), "
    "123#1122334455667788_C or 123#R8_C (8 bytes, length code 9 to F); "
    "identifier three hex digits 000 to 7FF, up to 8 data bytes of two hex digits";

const char *t810::parseFrameText(const char *text, canFrame &frame)
{
    if (text == nullptr || *text == '\0')
        return "no frame given";
    const size_t idDigits = hexRun(text);
    if (text[idDigits] != '#') {
        return text[idDigits] == '\0' ? "no '#' after the identifier"
                                      : "the identifier is three hex digits, then '#'";
    }
    if (idDigits == 8)
        return "extended (8-digit) identifiers are not supported";
    if (idDigits != 3)
        return "the identifier is three hex digits";
    const unsigned id = static_cast<unsigned>(hexValue(text[0]) << 8 | hexValue(text[1]) << 4 |
                                              hexValue(text[2]));
    if (id > pca::ID_MASK)
        return "the identifier is above 7FF";
    const char *rest = text + idDigits + 1;
    if (*rest == '#')
        return "CAN FD frames are not supported";

    canFrame parsed = {};
    parsed.identifier = static_cast<epicsUInt16>(id);
    const char *why;
    if (*rest == 'R' || *rest == 'r') {
        parsed.rtr = canRemoteRequest;
        why = parseRemote(rest + 1, parsed);
    } else {
        parsed.rtr = canDataFrame;
        why = parseData(rest, parsed);
    }
    if (!why) frame = parsed;
    return why;
}

size_t t810::formatFrameText(const canFrame &frame, char (&buffer)[frameTextSize])
{
    size_t n = 0;
    auto put = [&](char c) { buffer[n++] = c; };
    auto putByte = [&](unsigned byte) {
        put(upperHex[byte >> 4 & 0xF]);
        put(upperHex[byte & 0xF]);
    };
    const unsigned id = frame.identifier & pca::ID_MASK;
    put(upperHex[id >> 8]);
    putByte(id & 0xFF);
    put('#');
    const unsigned code = frame.length & pca::DESC_DLC_MASK;
    const unsigned carried = code < pca::DATA_BYTES ? code : pca::DATA_BYTES;
    if (frame.rtr == canRemoteRequest) {
        put('R');
        if (code > 0) put(upperHex[carried]);
    } else {
        for (unsigned i = 0; i < carried; ++i) putByte(frame.data[i]);
    }
    if (code > pca::DATA_BYTES) {
        put('_');
        put(upperHex[code]);
    }
    buffer[n] = '\0';
    return n;
}
