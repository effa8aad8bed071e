// dbFieldText.cpp: field values as text for database tools (dbpr, dbl)
// and fields set from database text (dbLoadRecords), with the
// framework's number formats and parsing rules.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dbAccessPvt.h"
#include "dbDefs.h"
#include "dbStore.h"

namespace host {
namespace db {

namespace {

// Takes 32 bits, so signed callers pass a sign-extended value: a 16-bit -1 becomes 0xffffffff, not
// 0xffff.
std::string hexText(epicsUInt32 value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

// Drops trailing zeros of a fixed-point mantissa and, where the digits
// end in a run of 9s (or 8s beyond the significant digits), rounds the
// run up; the framework's realToString does the same.
std::string trimMantissa(std::string t, int digits, bool &carriedOut)
{
    carriedOut = false;
    // With digits 6, "1.999999" shrinks from the right through the 9s to "1", and the pending
    // round makes it "2". "9.999999" shrinks to "9", which cannot be raised, so it becomes "0"
    // with carriedOut set and realText puts the 1 in front to give "10".
    int end = static_cast<int>(t.size()) - 1;
    bool round = false;
    while (end > 0) {
        char c = t[static_cast<size_t>(end)];
        if (c == '.') {
            end--;
            break;
        }
        if (c == '0') {
            end--;
            continue;
        }
        // A last digit this far left lies within the significant digits, so it is real and not
        // noise from the conversion. This ends the common case: "0.300000" loses its zeros and
        // stops at "0.3".
        if (!round && end < digits)
            break;
        if (!round && c < '8')
            break;
        // The first decimal has been reached. If a run is being rounded, the point is dropped too
        // and the carry goes to the units digit; a lone 9, as in "123456.9", is no run and stays.
        if (t[static_cast<size_t>(end) - 1] == '.') {
            if (round)
                end -= 2;
            break;
        }
        if (t[static_cast<size_t>(end) - 1] != '9')
            break;
        round = true;
        end--;
    }
    if (end < 0)
        end = 0;
    t.resize(static_cast<size_t>(end) + 1);
    // Carries leftwards from the cut, turning each 9 into 0 until a smaller digit can take the
    // one.
    while (round) {
        char &c = t[static_cast<size_t>(end)];
        if (c < '9') {
            c++;
            break;
        }
        if (end == 0) {
            carriedOut = true;
            c = '0';
            break;
        }
        c = '0';
        end--;
    }
    return t;
}

// A null menu or an index past its end sets ok to false and gives an empty string, so a corrupt
// index never reads outside the choices.
std::string menuChoice(const Menu *menu, unsigned index, bool &ok)
{
    ok = menu && index < static_cast<unsigned>(menu->count);
    return ok ? menu->choices[index] : std::string();
}

// Looks only for the opening of a macro reference, in either bracket style; a lone "$" is ordinary
// text.
bool hasMacro(const std::string &text)
{
    return text.find("$(") != std::string::npos || text.find("${") != std::string::npos;
}

// Base 0 lets the text choose its radix: "0x1f" is 31 and "010" is 8. Empty text gives 0 and
// succeeds. The field is written before the tail is checked, so "12abc" stores 12 and still
// returns false. The value is narrowed to T without a range check.
template <typename T>
bool parseSigned(const std::string &text, void *field, std::string &why)
{
    char *end = nullptr;
    long value = std::strtol(text.c_str(), &end, 0);
    *static_cast<T *>(field) = static_cast<T>(value);
    if (*end != '\0') {
        why = "not an integer";
        return false;
    }
    return true;
}

// Follows parseSigned in radix, empty text and order of writing. strtoul also accepts a minus sign
// and wraps the value, so "-1" fills an unsigned field with ones.
template <typename T>
bool parseUnsigned(const std::string &text, void *field, std::string &why)
{
    char *end = nullptr;
    unsigned long value = std::strtoul(text.c_str(), &end, 0);
    *static_cast<T *>(field) = static_cast<T>(value);
    if (*end != '\0') {
        why = "not an unsigned integer";
        return false;
    }
    return true;
}

// Names are tried before numbers, so with the choices "1" and "0" the text "0" selects index 1. A
// number must lie from 0 to count - 1. Unlike the integer parsers, this leaves index untouched on
// failure.
bool parseChoice(const std::string &text, int count, const char *const *choices, epicsEnum16 &index,
                 std::string &why)
{
    for (int i = 0; i < count; i++) {
        if (text == choices[i]) {
            index = static_cast<epicsEnum16>(i);
            return true;
        }
    }
    char *end = nullptr;
    long value = std::strtol(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0' || value < 0 || value >= count) {
        why = "no such choice";
        return false;
    }
    index = static_cast<epicsEnum16>(value);
    return true;
}

}  // namespace

// Gives the shortest text that holds the type's usual precision. Zero, nan and infinity leave
// first because the logarithm below has no usable integer result for them.
std::string realText(double value, bool isDouble)
{
    const double delta = isDouble ? 1e-15 : 1e-6;
    const int digits = isDouble ? 14 : 6;
    if (value == 0)
        return "0";
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    double absvalue = std::fabs(value);
    // The cast to a 32-bit integer is defined only within its range, so larger values skip the
    // whole-number test.
    if (absvalue < static_cast<double>(INT_MAX)) {
        auto whole = static_cast<epicsInt32>(value);
        // The tolerance is relative and catches values a hair further from zero than an integer:
        // 3.0000000000000004 prints as "3". Values just short of one are left to the rounding in
        // trimMantissa.
        if (std::fabs(value - whole) < absvalue * delta)
            return std::to_string(whole);
    }
    std::string sign = value < 0 ? "-" : "";
    // The cast truncates towards zero, so 0.05 gives -1 and 0.3 gives 0. Plain notation therefore
    // still covers 0.002, at -2, while 0.0005, at -3, goes to scientific.
    int logval = static_cast<int>(std::log10(absvalue));
    char text[64];
    std::string exponent;
    int prec;
    bool scientific = logval > 6 || logval < -2;
    if (scientific) {
        prec = digits;
        std::snprintf(text, sizeof text, "%.*e", prec, absvalue);
        char *e = std::strchr(text, 'e');
        if (!e)
            return sign + text;
        // The exponent is saved before the text is cut at the "e", so that only the mantissa is
        // trimmed.
        exponent = e + 1;
        *e = '\0';
    } else {
        // Larger numbers get fewer decimals, which keeps the significant digits steady: a double
        // of 12.5 is printed with 13 decimals, 15 digits in all.
        prec = digits - logval;
        if (prec < 0)
            prec = 0;
        std::snprintf(text, sizeof text, "%.*f", prec, absvalue);
    }
    std::string mantissa = text;
    // Without decimals there is no point to stop at, and trimming would eat the zeros of a whole
    // number such as 1200000.
    if (prec > 0) {
        bool carried = false;
        mantissa = trimMantissa(mantissa, digits, carried);
        if (carried)
            mantissa = "1" + mantissa;
    }
    std::string out = sign + mantissa;
    if (scientific) {
        // Scientific text keeps a decimal point, so 1e20 reads "1.0e+20". After a carry the
        // exponent stays as it was: a float of 9.999999e20 becomes "10.0e+20", which has the right
        // size.
        if (out.find('.') == std::string::npos)
            out += ".0";
        out += "e" + exponent;
    }
    return out;
}

// Returns false where a field has no text, and the caller picks the substitute: dbl prints an
// empty column and dbpr "<nil>". It takes no lock, so callers hold the record's lock while it
// reads.
bool fieldText(dbCommon *precord, const FieldDesc &field, std::string &text)
{
    void *p = field.in(precord);
    bool ok = true;
    switch (field.type) {
    case dbfString:
        // The length is bounded by the field's size, so a string that fills its field without a
        // terminator is not read past the end.
        text.assign(static_cast<const char *>(p), strnlen(static_cast<const char *>(p), field.size));
        return true;
    case dbfChar:
        text = field.hex ? hexText(static_cast<epicsUInt32>(*static_cast<epicsInt8 *>(p)))
                         : std::to_string(*static_cast<epicsInt8 *>(p));
        return true;
    case dbfUChar:
        text = field.hex ? hexText(*static_cast<epicsUInt8 *>(p)) : std::to_string(*static_cast<epicsUInt8 *>(p));
        return true;
    case dbfShort:
        text = field.hex ? hexText(static_cast<epicsUInt32>(*static_cast<epicsInt16 *>(p)))
                         : std::to_string(*static_cast<epicsInt16 *>(p));
        return true;
    // An enumerated field is shown by its number here, while a menu field is shown by the name of
    // its choice.
    case dbfUShort:
    case dbfEnum:
        text = field.hex ? hexText(*static_cast<epicsUInt16 *>(p)) : std::to_string(*static_cast<epicsUInt16 *>(p));
        return true;
    case dbfLong:
        text = field.hex ? hexText(static_cast<epicsUInt32>(*static_cast<epicsInt32 *>(p)))
                         : std::to_string(*static_cast<epicsInt32 *>(p));
        return true;
    case dbfULong:
        text = field.hex ? hexText(*static_cast<epicsUInt32 *>(p)) : std::to_string(*static_cast<epicsUInt32 *>(p));
        return true;
    case dbfFloat:
        text = realText(*static_cast<float *>(p), false);
        return true;
    case dbfDouble:
        text = realText(*static_cast<double *>(p), true);
        return true;
    case dbfMenu:
        text = menuChoice(field.menu, *static_cast<epicsEnum16 *>(p), ok);
        return ok;
    case dbfDevice: {
        const DeviceSupport *device = Store::get().deviceOf(precord);
        if (!device)
            return false;
        text = device->choice;
        return true;
    }
    case dbfInLink:
    case dbfOutLink:
    case dbfFwdLink:
        text = linkText(field, *static_cast<DBLINK *>(p));
        return true;
    case dbfNoAccess:
        return false;
    }
    return false;
}

// On failure why normally holds the reason, but a menu field without a menu and a record without a
// type return false and leave it as it was.
bool loadField(dbCommon *precord, const FieldDesc &field, const std::string &text, std::string &why)
{
    // Tested before the record is touched, and for every type, so an unresolved reference cannot
    // end up stored as a plain string.
    if (hasMacro(text)) {
        why = "has an unexpanded macro";
        return false;
    }
    void *p = field.in(precord);
    bool ok = true;
    switch (field.type) {
    case dbfString:
        // The size includes the terminator: a field of 40 bytes takes at most 39 characters.
        // Longer text is refused, not cut.
        if (text.size() >= field.size) {
            why = "longer than " + std::to_string(field.size - 1) + " characters";
            return false;
        }
        std::memcpy(p, text.c_str(), text.size() + 1);
        break;
    case dbfChar:
        ok = parseSigned<epicsInt8>(text, p, why);
        break;
    case dbfShort:
        ok = parseSigned<epicsInt16>(text, p, why);
        break;
    case dbfLong:
        ok = parseSigned<epicsInt32>(text, p, why);
        break;
    case dbfUChar:
        ok = parseUnsigned<epicsUInt8>(text, p, why);
        break;
    case dbfUShort:
    case dbfEnum:
        ok = parseUnsigned<epicsUInt16>(text, p, why);
        break;
    case dbfULong:
        ok = parseUnsigned<epicsUInt32>(text, p, why);
        break;
    case dbfFloat:
    case dbfDouble: {
        char *end = nullptr;
        double value = std::strtod(text.c_str(), &end);
        // As with the integers, the value is stored before the tail is checked, so "1.5x" leaves
        // 1.5 behind and still fails.
        if (field.type == dbfFloat)
            *static_cast<float *>(p) = static_cast<float>(value);
        else
            *static_cast<double *>(p) = value;
        if (*end != '\0') {
            why = "not a number";
            ok = false;
        }
        break;
    }
    case dbfMenu:
        if (!field.menu)
            return false;
        ok = parseChoice(text, field.menu->count, field.menu->choices, *static_cast<epicsEnum16 *>(p), why);
        break;
    case dbfDevice: {
        const RecordType *type = typeOf(precord);
        if (!type)
            return false;
        std::vector<DeviceSupport> &devices = Store::get().devices(*type);
        // These pointers refer to strings owned by the device list, so the list must not change
        // until parseChoice has returned.
        std::vector<const char *> choices;
        for (const DeviceSupport &d : devices)
            choices.push_back(d.choice.c_str());
        epicsEnum16 index = 0;
        if (!parseChoice(text, static_cast<int>(choices.size()), choices.data(), index, why)) {
            // Replaces parseChoice's general reason. An empty device list also ends here, since no
            // name or index can match.
            why = "no device support of that name";
            return false;
        }
        // dtyp is a position in the type's device list, so it stays valid only while that order
        // does. It is set before relinkDeviceField, which is given nothing but the record.
        precord->dtyp = index;
        relinkDeviceField(precord);
        break;
    }
    case dbfInLink:
    case dbfOutLink:
    case dbfFwdLink:
        ok = setLink(precord, field, text, why);
        break;
    case dbfNoAccess:
        why = "not settable";
        return false;
    }
    // Setting the value in the database defines it.
    if (ok && std::strcmp(field.name, "VAL") == 0)
        precord->udf = FALSE;
    return ok;
}

}  // namespace db
}  // namespace host
