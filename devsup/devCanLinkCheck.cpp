/* devCanLinkCheck.cpp: the link's remarks (devCanLinkCheck.h). */
#include "devCanLinkCheck.h"

#include <stdio.h>
#include <string.h>

#include <cstdint>

#include "canNumber.h"
#include "devCanShared.h"

namespace {

bool isAlnum(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

const char *skipBlanks(const char *p)
{
    while (isBlank(*p)) ++p;
    return p;
}

/* Beyond what 32 signed bits hold: the reader saturated. */
bool saturated(const canNumber::Scan &scan)
{
    // The negative side reaches one further: -2147483648 has the magnitude 2147483648 and still
    // fits, while +2147483648 is above 2147483647 and counts as saturated.
    const std::uint64_t limit = scan.negative ? std::uint64_t(1) << 31 : 0x7FFFFFFFu;
    return scan.magnitude > limit;
}

/* The number's text, from its first character to where reading stopped. */
int lengthOf(const char *start, const canNumber::Scan &scan)
{
    return static_cast<int>(scan.end - start);
}

// The format must hold a '%.*s' and then a '%s': length and a feed the first, b the second, which
// prints nothing when b is left out.
void warn(const char *table, const char *record, const char *format, const char *a, int length,
          const char *b = "")
{
    // Silencing drops only the message; the caller's verdict on the link stays the same.
    if (devcan::errorsSilenced()) return;
    char text[300];
    snprintf(text, sizeof text, format, length, a, b);
    devcan::sayLinkProblem(table, record, text);
}

} // namespace

// Walks the text from left to right: name, optional '/' and time-out, ':', first blank, parameter.
// Where a piece is absent the walk ends with true. Only the refused parameter gives false, and
// only then is problem written.
bool devcan::checkLinkText(const char *table, const char *record, const char *text,
                           ParameterRule rule, char *problem, size_t size)
{
    if (!text) return true;
    // Leading punctuation is passed over, so that a '/' or ':' ahead of the name is not taken for
    // the separator after it.
    const char *name = text;
    while (*name && !isAlnum(*name)) ++name;
    const char *separator = strpbrk(name, "/:");
    if (!separator) return true;

    const char *colon = separator;
    if (*separator == '/') {
        const char *timeout = separator + 1;
        const canNumber::Scan scan = canNumber::scanInteger(timeout);
        // Saturation is tested first, so a huge negative time-out gets one warning, not two. A
        // time-out of -0 gets none.
        if (scan.end != timeout && saturated(scan))
            warn(table, record, "warning: time-out '%.*s' is beyond 32 bits, read as %s ms", timeout,
                 lengthOf(timeout, scan), scan.negative ? "-2147483648" : "2147483647");
        else if (scan.end != timeout && scan.negative && scan.magnitude != 0)
            warn(table, record, "warning: time-out '%.*s' is negative: a request times out at once%s",
                 timeout, lengthOf(timeout, scan));
        colon = strchr(separator, ':');
        if (!colon) return true;
    }
    const char *blank = strpbrk(colon, " \t");
    if (!blank) return true;
    const char *parameter = blank + 1;
    const canNumber::Scan scan = canNumber::scanInteger(parameter);
    // The words must match to the end of the text: "float x" is not "float" and is refused where a
    // number is needed.
    if (scan.end == parameter) {
        /* no digits: the words stand alone, as the kinds compare them */
        const bool named =
            rule.words && (strcmp(parameter, "float") == 0 || strcmp(parameter, "double") == 0);
        if (!named) {
            if (!rule.needsNumber) return true;
            snprintf(problem, size, "parameter '%s' is not a number%s", parameter,
                     rule.words ? " (nor float or double)" : "");
            return false;
        }
        return true;
    } else {
        if (saturated(scan))
            warn(table, record, "warning: parameter '%.*s' is beyond 32 bits, read as %s", parameter,
                 lengthOf(parameter, scan), scan.negative ? "-2147483648" : "2147483647");
    }
    // Blanks alone after the number raise no warning; "12 abc" reports 'abc'.
    const char *rest = skipBlanks(scan.end);
    if (*rest && rule.needsNumber)
        warn(table, record, "warning: '%.*s' after the parameter is ignored%s", rest,
             static_cast<int>(strlen(rest)));
    return true;
}
