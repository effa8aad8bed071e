/* serveFuzz.cpp: fuzz target for the server's reader and command parser.
 *
 * The input is a byte stream as a client sends it; its first byte decides
 * the pieces it is cut into (as TCP may), each piece handed to the reader
 * from an exact-size heap copy, each message to the parser. What must
 * hold, else it aborts: the reader takes every byte or refuses the
 * stream, never yields a message longer than the limit or one holding a
 * byte it refuses; the parser's frames are sendable (identifier up to
 * 7FF, length up to 8); formatting any frame fits its buffer. The suite
 * runs it with libFuzzer (server.libFuzzer, clang) and, on every build,
 * over a seeded set of inputs (serveFuzzRun.cpp). By hand:
 *
 *   clang++ -std=c++17 -fsanitize=fuzzer,address,undefined -Idriver \
 *       -Idriver/server -I<base>/include -I<base>/include/os/Linux \
 *       test/server/serveFuzz.cpp driver/server/canServeProtocol.cpp -o serveFuzz
 *   ./serveFuzz -max_total_time=60
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "canServeProtocol.h"

namespace {

void require(bool condition)
{
    if (!condition) abort();
}

void message(const t810::serve::MessageReader &reader)
{
    using namespace t810::serve;
    require(reader.length() + 2 <= messageLimit);
    require(strlen(reader.text()) == reader.length());
    for (size_t i = 0; i < reader.length(); ++i) {
        const unsigned char c = static_cast<unsigned char>(reader.text()[i]);
        require(c >= 0x20 && c < 0x7f && c != '<' && c != '>');
    }
    Command command;
    if (parseCommand(reader.text(), reader.length(), command) == nullptr) {
        require(command.frame.identifier <= 0x7FF && command.frame.length <= 8);
        require(strlen(command.busName) <= busNameLimit);
        char out[outLimit];
        require(formatFrame(command.frame, 0xFFFFFFFFu, 999999, out) < outLimit);
        require(strchr(out, '>') == out + strlen(out) - 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using Reader = t810::serve::MessageReader;
    if (size == 0) return 0;
    const size_t piece = 1 + data[0] % 64;
    Reader reader;
    bool refused = false;
    for (size_t at = 1; at < size && !refused; at += piece) {
        const size_t count = size - at < piece ? size - at : piece;
        std::unique_ptr<char[]> copy(new char[count]);
        memcpy(copy.get(), data + at, count);
        size_t offset = 0;
        while (offset < count) {
            size_t used = 0;
            const Reader::Verdict verdict = reader.take(copy.get() + offset, count - offset, used);
            require(used <= count - offset);
            offset += used;
            if (verdict == Reader::Verdict::message) {
                message(reader);
            } else if (verdict == Reader::Verdict::more) {
                require(offset == count);
            } else {
                refused = true;
                size_t again = 0;
                require(reader.take(copy.get(), count, again) == Reader::Verdict::notProtocol);
                break;
            }
        }
    }
    return 0;
}
