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

#include "canAddressParse.h"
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

using t810::AddressParse;
using t810::AddressStop;

/* The parse ends: where, for the caller that asked, and the status. */
epicsInt32 stopAt(AddressParse *how, AddressStop stop, const char *field, const char *end,
                  epicsInt32 status = canErrAddress)
{
    if (how)
        *how = AddressParse{stop, field, end};
    return status;
}

} // namespace

t810::BusNameSplit t810::splitBusName(const char *text)
{
    const char *name = text;
    while (*name != '\0' && !isAsciiAlnum(*name))
        ++name;
    return BusNameSplit{name, *name ? std::strpbrk(name, "/:") : nullptr};
}

t810Device *t810::busNamed(const char *start, const char *end)
{
    const std::size_t length = std::size_t(end - start);
    char *name = static_cast<char *>(malloc(length + 1));
    if (name == nullptr)
        return nullptr;
    std::memcpy(name, start, length);
    name[length] = '\0';
    t810Device *bus = nullptr;
    if (canOpen(name, &bus) != 0)
        bus = nullptr;
    free(name);
    return bus;
}

extern "C" epicsInt32 canIoParse(const char *canString, canAddress *pcanAddress)
{
    return t810::parseAddress(canString, pcanAddress, nullptr);
}

epicsInt32 t810::parseAddress(const char *canString, canAddress *pcanAddress, AddressParse *how)
{
    if (pcanAddress == nullptr)
        return stopAt(how, AddressStop::noText, nullptr, nullptr);
    pcanAddress->bus = nullptr;
    if (canString == nullptr)
        return stopAt(how, AddressStop::noText, nullptr, nullptr);

    const BusNameSplit split = splitBusName(canString);
    const char *name = split.name;
    if (*name == '\0')
        return stopAt(how, AddressStop::noName, canString, name);

    const char *separator = split.separator;
    if (separator == nullptr)
        return stopAt(how, AddressStop::noSeparator, name, name + std::strlen(name));

    const std::size_t nameLength = std::size_t(separator - name);
    char *busName = static_cast<char *>(malloc(nameLength + 1));
    pcanAddress->busName = busName;
    if (busName == nullptr)
        return stopAt(how, AddressStop::noMemory, name, separator, ENOMEM);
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
        return stopAt(how, AddressStop::timeout, separator + 1, p - 1);
    const char *identifierText = p;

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

    const char *offsetText = nullptr;
    if (inHand == '.') {
        offsetText = p;
        const epicsUInt16 offset = low16(canNumber::readUnsigned(p, &p));
        pcanAddress->offset = offset;
        if (offset > maxOffset)
            return stopAt(how, AddressStop::offsetRange, offsetText, p);
        inHand = *p++;
    } else {
        pcanAddress->offset = 0;
    }

    if (inHand != ' ' && inHand != '\t') {
        if (offsetText)
            return stopAt(how, AddressStop::offsetEnd, offsetText, p - 1);
        return stopAt(how, AddressStop::identifierEnd, identifierText, p - 1);
    }

    pcanAddress->parameter = canNumber::readSigned(p, &p);
    pcanAddress->paramText = p;

    const epicsInt32 status = canOpen(pcanAddress->busName, &pcanAddress->bus);
    return stopAt(how, status == 0 ? AddressStop::accepted : AddressStop::noBus, name, separator,
                  status);
}
