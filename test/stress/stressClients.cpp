/* stressClients.cpp: 8 threads calling canWrite and 4 calling canRead, on
 * buses picked at random.
 *
 * Writer w sends on identifier writerOffset + w of the bus, 8 bytes: its
 * call number (big endian), w, and a check of both. A ledger per writer
 * keeps, per call, the bus a write that returned 0 went to, and the
 * recorder nodes and the controllers' aborted requests say where each
 * frame went: every accepted frame must be on the wire once or aborted
 * once, and no frame of a refused call may appear.
 *
 * A reader's frame is one of two buffers, filled with a pattern (all but
 * its identifier) as soon as its canRead has returned and checked after
 * the next call on the other buffer: a receive thread that wrote a reply
 * into it late would change it. */
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "stress.h"

namespace stress {

namespace {

std::atomic<bool> running{false};
std::vector<std::thread> threads;

/* ---- writers ---- */

struct Ledger {
    std::vector<std::uint8_t> accepted;   /* writer thread: 1 + bus, or 0 */
    std::vector<std::uint8_t> seen;       /* main thread: times on the wire */
    std::vector<std::uint8_t> aborted;    /* main thread: times aborted */
    std::vector<std::uint8_t> seenBus;    /* main thread: 1 + bus of the last sighting */
};
Ledger ledgers[writerCount];
std::atomic<unsigned long> abortedWriterFrames{0};

std::uint8_t checkByte(std::uint32_t seq, unsigned w, unsigned k)
{
    return static_cast<std::uint8_t>((seq * 2654435761u >> (8 * (k - 5))) ^ (w * 37u) ^ k);
}

canFrame writerFrame(unsigned w, int b, std::uint32_t seq)
{
    canFrame f{};
    f.identifier = static_cast<epicsUInt16>(idBase(b) + writerOffset + w);
    f.rtr = canDataFrame;
    f.length = 8;
    for (unsigned k = 0; k < 4; ++k)
        f.data[k] = static_cast<epicsUInt8>(seq >> (24 - 8 * k));
    f.data[4] = static_cast<epicsUInt8>(w);
    for (unsigned k = 5; k < 8; ++k)
        f.data[k] = checkByte(seq, w, k);
    return f;
}

void writer(unsigned w, unsigned seed)
{
    std::mt19937 rng(seed);
    const double timeouts[] = {0.0, 0.001, 0.005, 0.02};
    Ledger &ledger = ledgers[w];
    for (std::uint32_t seq = 0; running.load(); ++seq) {
        const int b = static_cast<int>(rng() % busCount);
        Bus &target = bus(b);
        const double timeout = timeouts[rng() % 4];
        const canFrame frame = writerFrame(w, b, seq);
        const std::uint64_t epoch = target.faultEpoch.load();
        const epicsInt32 status = canWrite(target.device, &frame, timeout);
        figures().writes++;
        ledger.accepted.push_back(status == 0 ? static_cast<std::uint8_t>(1 + b) : 0);
        if (status == 0) {
            figures().writesAccepted++;
            markEpoch(target.writtenEpoch, epoch);
        } else if (status != t810ErrTimeout && status != t810ErrTxBusy && status != t810ErrBusStopped) {
            violation("canWrite on %s returned %d", busName(b), status);
        }
        /* refused without a wait (a stopped bus is said at once): not a
         * spin that starves the IOC's threads */
        if (status != 0 && (timeout == 0.0 || status == t810ErrBusStopped))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

/* ---- readers ---- */

constexpr epicsUInt8 poison = 0xA5;

/* The identifier stays: a receive thread that still took this frame for
 * the reader's would fill it with the next reply. */
void poisonFrame(canFrame &f)
{
    f.rtr = 0x5A5A5A5A;
    f.length = poison;
    for (epicsUInt8 &byte : f.data)
        byte = poison;
}

bool poisoned(const canFrame &f)
{
    if (f.rtr != 0x5A5A5A5A || f.length != poison)
        return false;
    for (epicsUInt8 byte : f.data)
        if (byte != poison)
            return false;
    return true;
}

void checkReply(int b, unsigned id, const canFrame &got)
{
    if (got.identifier != id) {
        violation("canRead on %s for 0x%03x returned a frame of 0x%03x", busName(b), id,
                  got.identifier);
        return;
    }
    if (offsetOfId(id) == unansweredOffset) {
        violation("canRead on %s for 0x%03x, which nobody sends, returned a frame", busName(b), id);
        return;
    }
    const bool answer = got.rtr == canDataFrame && got.length == 8 && got.data[0] == (id >> 8) &&
                        got.data[1] == (id & 0xFF) && got.data[2] == 0x5A && got.data[7] == 0xA5;
    if (!answer)
        violation("canRead on %s for 0x%03x returned a frame that is not its answer", busName(b), id);
}

void reader(unsigned seed)
{
    std::mt19937 rng(seed);
    auto *buffers = new canFrame[2]();
    poisonFrame(buffers[0]);
    poisonFrame(buffers[1]);
    for (unsigned n = 0; running.load(); ++n) {
        canFrame &frame = buffers[n & 1];
        const canFrame &previous = buffers[(n + 1) & 1];
        const int b = static_cast<int>(rng() % busCount);
        const unsigned k = rng() % (readerAnswered + 2);
        const unsigned offset = k < readerAnswered ? readerOffset + k : unansweredOffset;
        const unsigned id = idBase(b) + offset;
        frame.identifier = static_cast<epicsUInt16>(id);
        frame.length = static_cast<epicsUInt8>(rng() % 9);
        const epicsInt32 status = canRead(bus(b).device, &frame, 0.02 + 0.01 * (rng() % 4));
        figures().reads++;
        if (status == 0) {
            figures().readsAnswered++;
            checkReply(b, id, frame);
        } else if (status != t810ErrTimeout && status != t810ErrTxBusy && status != t810ErrBusStopped) {
            violation("canRead on %s returned %d", busName(b), status);
        }
        if (status == t810ErrBusStopped)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        poisonFrame(frame);
        if (!poisoned(previous))
            violation("canRead on %s wrote into a frame after it had returned", busName(b));
    }
    delete[] buffers;
}

} // namespace

bool isWriterFrame(unsigned id)
{
    return offsetOfId(id) >= writerOffset && offsetOfId(id) < writerOffset + writerCount;
}

void writerFrameSeen(int b, const canFrame &frame, bool aborted)
{
    const unsigned w = offsetOfId(frame.identifier) - writerOffset;
    std::uint32_t seq = 0;
    for (unsigned k = 0; k < 4; ++k)
        seq = (seq << 8) | frame.data[k];
    const canFrame expected = writerFrame(w, b, seq);
    bool intact = frame.rtr == canDataFrame && frame.length == 8;
    for (unsigned k = 4; k < 8; ++k)
        intact = intact && frame.data[k] == expected.data[k];
    if (!intact) {
        violation("%s: a writer's frame %s changed (0x%03x, call %u)", busName(b),
                  aborted ? "aborted" : "on the wire", frame.identifier, seq);
        return;
    }
    Ledger &ledger = ledgers[w];
    std::vector<std::uint8_t> &count = aborted ? ledger.aborted : ledger.seen;
    if (count.size() <= seq)
        count.resize(seq + 1u + 4096u, 0);
    if (ledger.seenBus.size() <= seq)
        ledger.seenBus.resize(seq + 1u + 4096u, 0);
    if (count[seq] < 255)
        ++count[seq];
    ledger.seenBus[seq] = static_cast<std::uint8_t>(1 + b);
    if (aborted)
        abortedWriterFrames++;
}

unsigned long writerFramesAborted()
{
    return abortedWriterFrames.load();
}

void startClients(unsigned seed)
{
    running = true;
    for (unsigned w = 0; w < writerCount; ++w)
        threads.emplace_back(writer, w, seed * 1000 + w);
    for (unsigned r = 0; r < readerCount; ++r)
        threads.emplace_back(reader, seed * 1000 + 100 + r);
}

void stopClients()
{
    running = false;
    for (std::thread &t : threads)
        t.join();
    threads.clear();
}

namespace {

std::uint8_t at(const std::vector<std::uint8_t> &v, size_t i)
{
    return i < v.size() ? v[i] : 0;
}

} // namespace

/* After stopClients: every accepted write on the wire or aborted. */
bool writersSettled()
{
    for (const Ledger &ledger : ledgers)
        for (size_t seq = 0; seq < ledger.accepted.size(); ++seq)
            if (ledger.accepted[seq] && at(ledger.seen, seq) + at(ledger.aborted, seq) == 0)
                return false;
    return true;
}

void checkWriters()
{
    for (unsigned w = 0; w < writerCount; ++w) {
        const Ledger &ledger = ledgers[w];
        const size_t calls = ledger.accepted.size();
        const size_t known = std::max(ledger.seen.size(), ledger.aborted.size());
        for (size_t seq = 0; seq < std::max(calls, known); ++seq) {
            const unsigned accepted = at(ledger.accepted, seq);
            const unsigned seen = at(ledger.seen, seq), aborted = at(ledger.aborted, seq);
            if (seq >= calls && seen + aborted) {
                violation("writer %u: a frame of call %zu, never made, went out", w, seq);
            } else if (!accepted && seen + aborted) {
                violation("writer %u: canWrite of call %zu failed, yet its frame was %s", w, seq,
                          seen ? "on the wire" : "requested");
            } else if (accepted && seen + aborted != 1) {
                violation("writer %u: canWrite of call %zu returned 0; its frame was on the wire "
                          "%u times and aborted %u times",
                          w, seq, seen, aborted);
            } else if (accepted && at(ledger.seenBus, seq) != accepted) {
                violation("writer %u: the frame of call %zu went to another bus", w, seq);
            }
        }
    }
}

} // namespace stress
