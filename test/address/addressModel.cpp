/*
 * Computes what parsing an address string should give, independently of the parser under test, and
 * describes every difference from what the parser really gave. model() walks the text once and
 * fills in an Outcome stage by stage, so a return at a syntax error leaves the later fields empty.
 * mismatch() takes an empty field to mean that the parser must not have touched it, which it
 * checks against fixed sentinel values. The canAddress must therefore be filled from
 * sentinelAddress() before each parse.
 */
#include "addressModel.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace addressModel {

namespace {

const char alnum[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

/* strtoll reads at least 64 bits, so clamping its result gives the 32-bit
 * readings whatever the width of long. */
Number referenceRead(const std::string &text, std::size_t from, bool isSigned)
{
    // Nothing left to read gives 0 and consumes nothing, the same result as text without digits.
    if (from >= text.size())
        return {0, from};
    const char *start = text.c_str() + from;
    char *end = nullptr;
    // strtoll may set errno on overflow; restoring it keeps the model free of side effects for the
    // caller.
    const int savedErrno = errno;
    // Base 0 takes decimal, 0x hexadecimal and leading-zero octal ("010" reads as 8), and skips
    // leading blanks and a sign.
    const long long raw = std::strtoll(start, &end, 0);
    errno = savedErrno;
    const std::size_t stop = from + std::size_t(end - start);
    if (isSigned) {
        if (raw > INT32_MAX)
            return {INT32_MAX, stop};
        if (raw < INT32_MIN)
            return {INT32_MIN, stop};
        return {raw, stop};
    }
    // Too large a magnitude clamps to 0xFFFFFFFF whatever its sign, while smaller negatives wrap:
    // -1 gives 4294967295 and -2 gives 4294967294.
    if (raw > 0xFFFFFFFFLL || raw < -0xFFFFFFFFLL)
        return {0xFFFFFFFFLL, stop};
    return {(long long)(std::uint32_t)raw, stop};
}

char charAt(const std::string &s, std::size_t i)
{
    // Reading past the end gives NUL, which matches no delimiter, so callers need no bounds check.
    return i < s.size() ? s[i] : '\0';
}

const char *sentinelName()
{
    // Static, so the address is the same on each call: mismatch() recognises an untouched field by
    // pointer, not by contents.
    static const char name[] = "sentinel name";
    return name;
}

const char *sentinelParamText()
{
    static const char rest[] = "sentinel rest";
    return rest;
}

t810Device *sentinelBus()
{
    // Only the address of this byte is used; it must never be dereferenced as a device.
    static char bus;
    return reinterpret_cast<t810Device *>(&bus);
}

/* Pointers as integers, so that pointers into different objects can be
 * compared. */
std::uintptr_t addressOf(const char *p)
{
    return reinterpret_cast<std::uintptr_t>(p);
}

constexpr double sentinelTimeout = 12345.25;
constexpr epicsUInt16 sentinelIdentifier = 0xBEEF;
// Above 7, so it cannot be confused with an accepted offset.
constexpr epicsUInt16 sentinelOffset = 0xDEAD;
constexpr epicsInt32 sentinelParameter = 0x5A5A5A5A;

} // namespace

Number referenceSigned(const std::string &text, std::size_t from)
{
    return referenceRead(text, from, true);
}

Number referenceUnsigned(const std::string &text, std::size_t from)
{
    return referenceRead(text, from, false);
}

// For example, "bus/250:0x10+2.3 7 x" gives name "bus", timeout 0.25, identifier 18, offset 3,
// parameter 7 and paramPos 18, the blank after the 7.
Outcome model(const char *text,
              const std::function<bool(const std::string &)> &knownBus)
{
    Outcome out;
    out.status = canErrAddress;
    if (text == nullptr)
        return out;
    const std::string s(text);
    // Anything before the first letter or digit is skipped, even a '/' or ':'.
    const std::size_t start = s.find_first_of(alnum);
    if (start == std::string::npos)
        return out;
    const std::size_t separator = s.find_first_of("/:", start);
    if (separator == std::string::npos)
        return out;
    const std::string name = s.substr(start, separator - start);
    // Set before the rest is checked: a later syntax error still expects a copied name.
    out.busName = name;

    std::size_t pos = separator + 1;
    if (s[separator] == '/') {
        const Number ms = referenceSigned(s, pos);
        // Expected even if the ':' is then missing; "/:" without digits gives 0.
        out.timeout = double(ms.value) / 1000.0;
        pos = ms.end;
        if (charAt(s, pos) != ':')
            return out;
        ++pos;
    } else {
        out.timeout = -1.0;
    }

    const Number first = referenceUnsigned(s, pos);
    std::uint32_t identifier = std::uint32_t(first.value) % 65536;
    pos = first.end;
    while (charAt(s, pos) == '+') {
        const Number term = referenceSigned(s, pos + 1);
        // The sum is taken in 64 bits and then masked, so negative terms wrap: "5+-6" gives
        // 0xFFFF.
        identifier = std::uint32_t((identifier + term.value) & 0xFFFF);
        pos = term.end;
    }
    out.identifier = epicsUInt16(identifier);

    out.offset = 0;
    if (charAt(s, pos) == '.') {
        const Number offset = referenceUnsigned(s, pos + 1);
        // Reduced to 16 bits before the range check: 65537 passes as 1, while -1 becomes 65535 and
        // is refused, though still expected in the field.
        out.offset = epicsUInt16(offset.value % 65536);
        if (*out.offset > 7)
            return out;
        pos = offset.end;
    }
    if (charAt(s, pos) != ' ' && charAt(s, pos) != '\t')
        return out;

    const Number parameter = referenceSigned(s, pos + 1);
    out.parameter = epicsInt32(parameter.value);
    // Without digits this is the position just after the first blank, and the parameter is 0.
    out.paramPos = parameter.end;
    // Looked up last, so a syntax error takes precedence and an unknown bus still expects every
    // field written.
    out.status = knownBus(name) ? 0 : canErrNoBus;
    return out;
}

canAddress sentinelAddress()
{
    canAddress address;
    address.busName = const_cast<char *>(sentinelName());
    address.timeout = sentinelTimeout;
    address.identifier = sentinelIdentifier;
    address.offset = sentinelOffset;
    address.parameter = sentinelParameter;
    address.paramText = sentinelParamText();
    address.bus = sentinelBus();
    return address;
}

std::string printable(const char *text)
{
    if (text == nullptr)
        return "(null)";
    std::string out = "\"";
    for (const char *p = text; *p != '\0'; ++p) {
        // Through unsigned char, a byte such as 0xE9 prints as \xE9 rather than sign-extended.
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += char(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out + "\"";
}

std::string mismatch(const char *text, epicsInt32 status,
                     const canAddress &after, const Outcome &want,
                     t810Device *wantBus)
{
    // Differences accumulate, so one run reports them all; an empty result means agreement.
    std::ostringstream why;
    if (status != want.status)
        why << "status " << status << ", want " << want.status << "; ";
    if (after.bus != wantBus)
        why << "bus " << static_cast<const void *>(after.bus) << ", want "
            << static_cast<const void *>(wantBus) << "; ";

    if (want.busNameNull) {
        if (after.busName != nullptr)
            why << "busName not null; ";
    } else if (!want.busName) {
        if (after.busName != sentinelName())
            why << "busName written; ";
    } else if (after.busName == nullptr || after.busName == sentinelName()) {
        why << "busName not written; ";
    } else {
        if (*want.busName != after.busName)
            why << "busName " << printable(after.busName) << ", want "
                << printable(want.busName->c_str()) << "; ";
        // The terminating NUL counts as part of the text, hence the inclusive upper bound.
        if (text && addressOf(after.busName) >= addressOf(text) &&
            addressOf(after.busName) <= addressOf(text) + std::strlen(text))
            why << "busName points into the text, not a copy; ";
    }

    if (!want.timeout) {
        if (std::memcmp(&after.timeout, &sentinelTimeout, sizeof(double)) != 0)
            why << "timeout written; ";
    } else if (after.timeout != *want.timeout) {
        why << "timeout " << after.timeout << ", want " << *want.timeout << "; ";
    }

    // An empty expectation falls back to the sentinel, so one comparison covers both written and
    // untouched fields.
    const epicsUInt16 wantIdentifier = want.identifier.value_or(sentinelIdentifier);
    if (after.identifier != wantIdentifier)
        why << "identifier 0x" << std::hex << after.identifier << ", want 0x"
            << wantIdentifier << std::dec << "; ";
    const epicsUInt16 wantOffset = want.offset.value_or(sentinelOffset);
    if (after.offset != wantOffset)
        why << "offset 0x" << std::hex << after.offset << ", want 0x"
            << wantOffset << std::dec << "; ";
    const epicsInt32 wantParameter = want.parameter.value_or(sentinelParameter);
    if (after.parameter != wantParameter)
        why << "parameter " << after.parameter << ", want " << wantParameter
            << "; ";

    if (!want.paramPos) {
        if (after.paramText != sentinelParamText())
            why << "paramText written; ";
    } else if (text == nullptr || after.paramText != text + *want.paramPos) {
        const long long got =
            text ? (long long)(addressOf(after.paramText) - addressOf(text)) : -1;
        why << "paramText at " << got << ", want " << *want.paramPos << "; ";
    }
    return why.str();
}

} // namespace addressModel
