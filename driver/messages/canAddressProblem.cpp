/* canAddressProblem.cpp: a refused CAN address in words
 * (canAddressProblem.h). The text is parsed again by the parser itself,
 * which says where it stopped, so the words never disagree with what
 * canIoParse accepts. */
#include "canAddressProblem.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "canAddressParse.h"
#include "t810Atomic.h"
#include "t810Device.h"

namespace {

using t810::AddressParse;
using t810::AddressStop;

constexpr char addressForm[] = "the form: bus[/ms]:identifier[.offset] parameter";
constexpr unsigned maxIdentifier = 0x7FF;

__attribute__((format(printf, 3, 4)))
void say(char *text, size_t size, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(text, size, format, args);
    va_end(args);
}

/* The field's length up to the first of stops (or the text's end). */
int lengthUpTo(const char *field, const char *stops)
{
    return static_cast<int>(strcspn(field, stops));
}

/* A time-out, identifier or offset that the parse could not step past. */
void sayField(char *text, size_t size, const char *what, const AddressParse &how, const char *stops)
{
    if (*how.end == '\0')
        say(text, size, "no blank and parameter after the %s '%s'", what, how.field);
    else
        say(text, size, "%s '%.*s' is not a number", what, lengthUpTo(how.field, stops), how.field);
}

void sayStop(char *text, size_t size, const char *canString, const canAddress &address,
             const AddressParse &how)
{
    switch (how.stop) {
    case AddressStop::noText:
        say(text, size, "no link text; %s", addressForm);
        break;
    case AddressStop::noName:
        if (*canString == '\0')
            say(text, size, "the link is empty; %s", addressForm);
        else
            say(text, size, "no bus name (no letter or digit) in '%s'; %s", canString, addressForm);
        break;
    case AddressStop::noSeparator:
        if (how.field != canString)
            say(text, size,
                "no '/' or ':' after the bus name in '%s' (a name starts at a letter or digit: "
                "'%.*s' before it is skipped); %s",
                how.field, static_cast<int>(how.field - canString), canString, addressForm);
        else
            say(text, size, "no '/' or ':' after the bus name in '%s'; %s", how.field, addressForm);
        break;
    case AddressStop::noMemory:
        say(text, size, "no memory to copy the bus name");
        break;
    case AddressStop::timeout:
        if (!strchr(how.field, ':'))
            say(text, size, "no ':' and identifier after the time-out '%s'", how.field);
        else
            say(text, size, "time-out '%.*s' is not a number of milliseconds",
                lengthUpTo(how.field, ":"), how.field);
        break;
    case AddressStop::identifierEnd:
        sayField(text, size, "identifier", how, " \t.");
        break;
    case AddressStop::offsetRange:
        say(text, size, "offset %.*s is not 0 to 7 (a byte of the frame)",
            static_cast<int>(how.end - how.field), how.field);
        break;
    case AddressStop::offsetEnd:
        sayField(text, size, "offset", how, " \t");
        break;
    case AddressStop::noBus:
        t810::describeNoBus(address.busName, text, size);
        break;
    case AddressStop::accepted:   /* parsed, but with an identifier beyond 11 bits */
        say(text, size, "identifier 0x%X is above 0x%X", static_cast<unsigned>(address.identifier),
            maxIdentifier);
        break;
    }
}

} // namespace

bool t810::describeAddressProblem(const char *canString, char *text, size_t size)
{
    if (size == 0)
        return false;
    text[0] = '\0';
    canAddress address{};
    AddressParse how;
    parseAddress(canString, &address, &how);
    /* an identifier read whole comes before its offset in the text */
    const bool offsetStop = how.stop == AddressStop::offsetRange || how.stop == AddressStop::offsetEnd;
    if (offsetStop && address.identifier > maxIdentifier)
        how.stop = AddressStop::accepted;
    const bool wrong = how.stop != AddressStop::accepted || address.identifier > maxIdentifier;
    if (wrong)
        sayStop(text, size, canString, address, how);
    /* the parse's copy of the name is this function's alone */
    free(address.busName);
    return wrong;
}

void t810::busNames(char *text, size_t size)
{
    if (size == 0)
        return;
    text[0] = '\0';
    size_t used = 0;
    for (const t810Device *bus = linkLoad(pt810First); bus && used < size; bus = linkLoad(bus->next)) {
        const int n = snprintf(text + used, size - used, "%s%s", used ? ", " : "", bus->busName);
        if (n < 0)
            break;
        used += static_cast<size_t>(n);
    }
}

const char *t810::busNameButForCase(const char *busName)
{
    for (const t810Device *bus = linkLoad(pt810First); bus && busName; bus = linkLoad(bus->next))
        if (strcasecmp(bus->busName, busName) == 0)
            return bus->busName;
    return nullptr;
}

void t810::describeNoBus(const char *busName, char *text, size_t size)
{
    char names[200];
    busNames(names, sizeof names);
    const char *sameButCase = busNameButForCase(busName);
    if (!names[0])
        say(text, size, "no bus '%s' (no bus is configured)", busName ? busName : "");
    else if (sameButCase)
        say(text, size, "no bus '%s' (buses: %s; names are case-sensitive: '%s')", busName, names,
            sameButCase);
    else
        say(text, size, "no bus '%s' (buses: %s)", busName ? busName : "", names);
}
