/* addressFuzz.cpp: libFuzzer target for the address-string parser.
 *
 * Each input, up to its first NUL byte, is parsed from an exact-size heap
 * copy and checked against the reference model; any difference aborts.
 * Built only with clang and -DCAN_FUZZ=ON, outside the test suite:
 *
 *   cmake -S . -B build/fuzz -G Ninja -DCMAKE_C_COMPILER=clang \
 *         -DCMAKE_CXX_COMPILER=clang++ -DCAN_SANITIZE=address,undefined \
 *         -DCAN_FUZZ=ON
 *   cmake --build build/fuzz --target addressFuzz
 *   mkdir -p build/fuzz/corpus
 *   build/fuzz/test/address/addressFuzz build/fuzz/corpus \
 *         -max_len=64 -max_total_time=60
 */
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "addressModel.h"
#include "canBus.h"
#include "fakeBusLookup.h"

namespace {

bool known(const std::string &name)
{
    return fakeBus::lookUp(name) != nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const void *nul = std::memchr(data, 0, size);
    const std::size_t length =
        nul ? std::size_t(static_cast<const std::uint8_t *>(nul) - data) : size;
    std::unique_ptr<char[]> text(new char[length + 1]);
    std::memcpy(text.get(), data, length);
    text[length] = '\0';

    const addressModel::Outcome want = addressModel::model(text.get(), known);
    t810Device *wantBus = want.status == 0 ? fakeBus::lookUp(*want.busName) : nullptr;
    const canAddress before = addressModel::sentinelAddress();
    canAddress after = before;
    const epicsInt32 status = canIoParse(text.get(), &after);
    const std::string why =
        addressModel::mismatch(text.get(), status, after, want, wantBus);
    if (!why.empty()) {
        std::fprintf(stderr, "%s: %s\n", addressModel::printable(text.get()).c_str(),
                     why.c_str());
        std::abort();
    }
    if (after.busName != before.busName)
        free(after.busName);
    return 0;
}
