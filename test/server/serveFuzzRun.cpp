// The fuzz target (serveFuzz.cpp) on every build: a seeded set of inputs
// made of the protocol's own words, numbers, blanks, brackets and random
// bytes, cut at random places, so that the sanitizer builds run it too.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

const char *const pieces[] = {
    "<", ">", " ", "  ", "\n", "< ", " >", "open", "can0", "rawmode", "bcmmode", "controlmode",
    "send", "add", "update", "delete", "filter", "subscribe", "unsubscribe", "statistics", "echo",
    "123", "7FF", "800", "40000123", "80000123", "FFFFFFFFFF", "0", "8", "9", "ff", "1f1",
    "4294967296", "999999", "B", "C", "\x01", "\xff", "x",
};

TEST(ServeFuzz, SeededInputsHoldTheTargetsChecks)
{
    std::mt19937 random(27);
    for (int input = 0; input < 20000; ++input) {
        std::string stream(1, static_cast<char>(random() & 0xFF));
        const int words = 1 + static_cast<int>(random() % 60);
        for (int w = 0; w < words; ++w) {
            if (random() % 16 == 0) {
                stream += static_cast<char>(random() & 0xFF);
            } else {
                stream += pieces[random() % (sizeof pieces / sizeof pieces[0])];
            }
        }
        if (random() % 32 == 0) stream += std::string(200, 'a');
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(stream.data()), stream.size());
    }
}

} // namespace
