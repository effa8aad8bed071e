/* canAddress.cpp: parsing of CAN address strings.
 *
 *   name[/timeout]:identifier{+term}[.offset] parameter[text]
 *
 * Characters before the name that are not ASCII letters or digits are
 * skipped; the name runs up to the first '/' or ':'. The time-out is in
 * milliseconds. Fields are written in the order they are reached, so a
 * failed parse leaves the fields it did not reach as the caller had them.
 * Nothing is printed: reporting is the caller's business.
 */
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "canBus.h"
#include "canNumber.h"

static_assert(ENOMEM == 12, "out-of-memory status must be 12");

namespace {

constexpr bool isAsciiAlnum(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           (c >= '0' && c <= '9');
}

constexpr epicsUInt16 low16(epicsUInt32 value)
{
    return epicsUInt16(value & 0xFFFFu);
}

constexpr epicsUInt16 maxOffset = 7;

} // namespace

extern "C" epicsInt32 canIoParse(const char *canString, canAddress *pcanAddress)
{
    if (pcanAddress == nullptr)
        return canErrAddress;
    pcanAddress->bus = nullptr;
    if (canString == nullptr)
        return canErrAddress;

    const char *name = canString;
    while (*name != '\0' && !isAsciiAlnum(*name))
        ++name;
    if (*name == '\0')
        return canErrAddress;

    const char *separator = std::strpbrk(name, "/:");
    if (separator == nullptr)
        return canErrAddress;

    const std::size_t nameLength = std::size_t(separator - name);
    char *busName = static_cast<char *>(malloc(nameLength + 1));
    pcanAddress->busName = busName;
    if (busName == nullptr)
        return ENOMEM;
    std::memcpy(busName, name, nameLength);
    busName[nameLength] = '\0';

    const char *p = separator + 1;
    char inHand = *separator;
    if (inHand == '/') {
        const epicsInt32 milliseconds = canNumber::readSigned(p, &p);
        pcanAddress->timeout = double(milliseconds) / 1000.0;
        inHand = *p++;
    } else {
        pcanAddress->timeout = -1.0;
    }
    if (inHand != ':')
        return canErrAddress;

    /* After each step past a character p may stand one past the text's
     * terminator; it is only read again behind a character that was not
     * the terminator. */
    epicsUInt16 identifier = low16(canNumber::readUnsigned(p, &p));
    for (;;) {
        pcanAddress->identifier = identifier;
        inHand = *p++;
        if (inHand != '+')
            break;
        const epicsInt32 term = canNumber::readSigned(p, &p);
        identifier = low16(epicsUInt32(identifier) + epicsUInt32(term));
    }

    if (inHand == '.') {
        const epicsUInt16 offset = low16(canNumber::readUnsigned(p, &p));
        pcanAddress->offset = offset;
        if (offset > maxOffset)
            return canErrAddress;
        inHand = *p++;
    } else {
        pcanAddress->offset = 0;
    }

    if (inHand != ' ' && inHand != '\t')
        return canErrAddress;

    pcanAddress->parameter = canNumber::readSigned(p, &p);
    pcanAddress->paramText = p;

    return canOpen(pcanAddress->busName, &pcanAddress->bus);
}
