/* canDumpFilter.cpp: candump's filter syntax (canDumpFilter.h). */
#include "canDumpFilter.h"

namespace {

// The terminating null also gives -1, so parseHex stops at the end of the text without reading
// past it.
int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/* 1 to 8 hex digits from at on; at is left after them. */
bool parseHex(const char *&at, epicsUInt32 &value)
{
    unsigned digits = 0;
    value = 0;
    for (int d; (d = hexValue(*at)) >= 0; ++at, ++digits) {
        // Eight digits fill the 32 bits; a ninth would shift the first one out. Leading zeros
        // count too, so 000000123 is refused.
        if (digits == 8) return false;
        value = value << 4 | static_cast<epicsUInt32>(d);
    }
    return digits > 0;
}

} // namespace

const char t810::dumpFilterForms[] =
    "id:mask (passes when received & mask == id & mask) or id~mask (when they differ), "
    "and #mask (the error events whose class bits the mask has), hex, comma-separated, "
    "e.g. 123:7FF or 100:700,200~7FF,#FFFFFFFF";

const char *t810::parseDumpFilters(const char *text, DumpFilters &filters)
{
    DumpFilters parsed = {};
    if (text != nullptr && *text != '\0') {
        const char *at = text;
        // Each pass takes one item and its comma. After a trailing comma, as in "123:7FF,", the
        // next pass finds no digit and refuses the text.
        for (;;) {
            if (*at == 'j' || *at == 'J')
                return "join filters are not supported";
            if (*at == '#') {
                ++at;
                if (parsed.errorMaskGiven)
                    return "one error mask (#mask) at most";
                if (!parseHex(at, parsed.errorMask))
                    return "the error mask after '#' is 1 to 8 hex digits";
                // Kept apart from the mask's value: "#0" counts as given and so passes no error
                // event, while frames still all pass as count stays 0.
                parsed.errorMaskGiven = true;
                if (*at == '\0') break;
                if (*at++ != ',')
                    return "filters are separated by ','";
                continue;
            }
            DumpFilter f = {};
            if (!parseHex(at, f.id))
                return "a filter starts with an identifier of 1 to 8 hex digits";
            if (*at != ':' && *at != '~')
                return "the identifier is followed by ':' or '~', then the mask";
            f.inverse = *at++ == '~';
            if (!parseHex(at, f.mask))
                return "the mask is 1 to 8 hex digits";
            // Checked before the store, so the index stays within 0 to 15; an error mask takes no
            // place here.
            if (parsed.count == DumpFilters::most)
                return "more than 16 filters";
            parsed.filter[parsed.count++] = f;
            if (*at == '\0') break;
            if (*at++ != ',')
                return "filters are separated by ','";
        }
    }
    // Reached only when the whole text parsed; null or empty text stores zero filters, clearing
    // what the caller had.
    filters = parsed;
    return nullptr;
}
