/* Random and mutated address texts: the parser must not crash, must not
 * read past the text's terminator (each text ends a heap block of its own
 * size, so AddressSanitizer sees an over-read), and must return and write
 * exactly what the reference model says. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "addressModel.h"
#include "canBus.h"
#include "fakeBusLookup.h"

namespace {

bool known(const std::string &name)
{
    return fakeBus::lookUp(name) != nullptr;
}

const char *const seeds[] = {
    "bus0:0x10 0",
    "bus0/500:0x281+3.2 255",
    "bus0:0x10 float",
    "bus0/:0x100+-1 -4096",
    "  bus 0/100:0x181+0x20+-3.7\t-0x7fffffff rest",
    "can1:017.07 4095",
    "x.y+z/-20:4294967295.65536 1",
    "B:1  float",
};

/* Characters that steer the parser, plus digits and name letters; now and
 * then any byte at all. */
const char steering[] = "/:+-.xX0 \t 0123456789abfABFbus_";

char randomChar(std::mt19937 &random)
{
    if (random() % 16 == 0)
        return char(1 + random() % 255);
    return steering[random() % (sizeof steering - 1)];
}

std::string randomText(std::mt19937 &random)
{
    std::string text;
    const std::size_t length = random() % 32;
    for (std::size_t i = 0; i < length; ++i)
        text += randomChar(random);
    return text;
}

std::string mutatedText(std::mt19937 &random)
{
    std::string text = seeds[random() % (sizeof seeds / sizeof *seeds)];
    const int edits = 1 + int(random() % 4);
    for (int e = 0; e < edits; ++e) {
        const std::size_t at = text.empty() ? 0 : random() % text.size();
        switch (random() % 5) {
        case 0:
            if (!text.empty())
                text[at] = randomChar(random);
            break;
        case 1:
            text.insert(at, 1, randomChar(random));
            break;
        case 2:
            if (!text.empty())
                text.erase(at, 1 + random() % 3);
            break;
        case 3:
            text.resize(at);
            break;
        default: {
            const std::size_t length = 1 + random() % 6;
            text.insert(at, text.substr(at, length));
            break;
        }
        }
    }
    return text;
}

} // namespace

TEST(AddressParseRobustness, RandomAndMutatedTextsFollowTheModel)
{
    std::mt19937 random(0xCA11AD5u);
    int wellFormed = 0;
    for (int i = 0; i < 6000; ++i) {
        const std::string source = (i % 2 == 0) ? randomText(random)
                                                : mutatedText(random);
        /* An exact-size heap copy: one byte past the terminator is out of
         * bounds. */
        std::unique_ptr<char[]> text(new char[source.size() + 1]);
        std::memcpy(text.get(), source.c_str(), source.size() + 1);

        SCOPED_TRACE("iteration " + std::to_string(i) + ": " +
                     addressModel::printable(text.get()));
        const addressModel::Outcome want = addressModel::model(text.get(), known);
        t810Device *wantBus =
            want.status == 0 ? fakeBus::lookUp(*want.busName) : nullptr;

        const canAddress before = addressModel::sentinelAddress();
        canAddress after = before;
        const epicsInt32 status = canIoParse(text.get(), &after);
        ASSERT_EQ(addressModel::mismatch(text.get(), status, after, want, wantBus), "");
        if (want.paramPos)
            ++wellFormed;
        if (after.busName != before.busName)
            free(after.busName);
    }
    /* The generators reach the end of the syntax often enough to matter. */
    EXPECT_GT(wellFormed, 300);
}
