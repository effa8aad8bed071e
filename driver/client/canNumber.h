/* canNumber.h: integer readers for CAN address strings.
 *
 * Private to the driver (and its tests). They read an integer the way
 * strtol/strtoul do with base 0 on a host whose long has 32 bits, but the
 * results never depend on the width of long:
 *   - leading white space is skipped, then an optional '+' or '-';
 *   - "0x"/"0X" followed by a hex digit starts hexadecimal, a leading '0'
 *     octal, anything else decimal; reading stops at the first character
 *     that cannot continue the number ("0x" without a hex digit reads as
 *     the single digit 0 and stops at the 'x');
 *   - when no digit can be read the value is 0 and the end is the start
 *     of the text, before any skipped white space.
 * The signed reader saturates at -2147483648 and 2147483647. The unsigned
 * reader saturates at 4294967295; a leading '-' negates a value in range
 * modulo 2^32.
 */
#ifndef INC_canNumber_H
#define INC_canNumber_H

#include <cstdint>

#include <epicsTypes.h>

namespace canNumber {

/* Sign and magnitude of the digits read, the magnitude held at
 * 2^32 once it goes beyond 32 bits. */
struct Scan {
    bool negative = false;
    std::uint64_t magnitude = 0;
    const char *end = nullptr;
};

constexpr std::uint64_t beyond32 = std::uint64_t(1) << 32;

/* The C locale's white space: what strtol skips. */
constexpr bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
           c == '\r';
}

/* Value of c as a digit, or 36 when it is none. */
constexpr unsigned digitValue(char c)
{
    if (c >= '0' && c <= '9')
        return unsigned(c - '0');
    if (c >= 'a' && c <= 'z')
        return unsigned(c - 'a') + 10;
    if (c >= 'A' && c <= 'Z')
        return unsigned(c - 'A') + 10;
    return 36;
}

inline Scan scanInteger(const char *text)
{
    Scan scan;
    const char *p = text;
    while (isSpace(*p))
        ++p;
    if (*p == '+' || *p == '-') {
        scan.negative = (*p == '-');
        ++p;
    }
    unsigned base = 10;
    if (*p == '0') {
        /* p[1] is at worst the terminator, and p[2] is only looked at
         * behind an 'x'. */
        if ((p[1] == 'x' || p[1] == 'X') && digitValue(p[2]) < 16) {
            base = 16;
            p += 2;
        } else {
            base = 8;   /* the '0' itself is the first octal digit */
        }
    }
    const char *digits = p;
    for (unsigned d; (d = digitValue(*p)) < base; ++p) {
        if (scan.magnitude < beyond32)
            scan.magnitude = scan.magnitude * base + d;
        if (scan.magnitude > beyond32)
            scan.magnitude = beyond32;
    }
    if (p == digits) {
        scan.negative = false;
        scan.magnitude = 0;
        scan.end = text;
    } else {
        scan.end = p;
    }
    return scan;
}

/* Signed 32-bit reading; *end is where reading stopped. */
inline epicsInt32 readSigned(const char *text, const char **end)
{
    const Scan scan = scanInteger(text);
    *end = scan.end;
    if (scan.negative)
        return scan.magnitude >= (std::uint64_t(1) << 31)
                   ? INT32_MIN
                   : -epicsInt32(scan.magnitude);
    return scan.magnitude > INT32_MAX ? INT32_MAX : epicsInt32(scan.magnitude);
}

/* Unsigned 32-bit reading; *end is where reading stopped. */
inline epicsUInt32 readUnsigned(const char *text, const char **end)
{
    const Scan scan = scanInteger(text);
    *end = scan.end;
    if (scan.magnitude >= beyond32)
        return UINT32_MAX;
    const epicsUInt32 value = epicsUInt32(scan.magnitude);
    return scan.negative ? epicsUInt32(0u - value) : value;
}

} // namespace canNumber

#endif /* INC_canNumber_H */
