/*
 * Matches bus names against a fixed list and gives each one a distinct address as its handle;
 * canOpen counts and records a call before it searches, so failed look-ups show too, while lookUp
 * leaves both records alone.
 */
#include "fakeBusLookup.h"

#include <array>

namespace fakeBus {

const std::vector<std::string> knownNames = {"bus0", "bus 0", "can1", "B", "x.y+z"};

namespace {

/* Distinct addresses that stand for buses; never dereferenced. */
std::array<char, 8> handleStore;
int calls = 0;
std::string last;

} // namespace

t810Device *handleOf(std::size_t index)
{
    // at() throws std::out_of_range past the eighth slot, so a ninth name needs a larger
    // handleStore.
    return reinterpret_cast<t810Device *>(&handleStore.at(index));
}

t810Device *lookUp(const std::string &name)
{
    for (std::size_t i = 0; i < knownNames.size(); ++i)
        if (knownNames[i] == name)
            return handleOf(i);
    return nullptr;
}

int lookUpCalls()
{
    return calls;
}

const std::string &lastName()
{
    return last;
}

void resetLookUps()
{
    calls = 0;
    last.clear();
}

} // namespace fakeBus

extern "C" epicsInt32 canOpen(const char *busName, t810Device **pbus)
{
    ++fakeBus::calls;
    fakeBus::last = busName;
    t810Device *bus = fakeBus::lookUp(busName);
    if (bus == nullptr)
        return canErrNoBus;
    *pbus = bus;
    return 0;
}
