// sweepIoc.cpp: the crate and good records of the sweep, and the check that
// they still work.
#include "sweepIoc.h"

#include <cctype>
#include <cstdio>

#include "support/frameworkText.h"

namespace sweep {

namespace {

// Loaded once per bus with its own P and BUS. expectBusesWork() relies on the identifiers here:
// out sends 0x123 and in receives 0x124. The I/O Intr scan makes in process when a frame arrives;
// reading it with dbgf would not.
const char *const goodDatabase = R"(record(bo, "$(P)out") {
    field(DTYP, "CAN")
    field(OUT, "@$(BUS):0x123 0")
}
record(ai, "$(P)in") {
    field(DTYP, "CAN")
    field(INP, "@$(BUS):0x124 255")
    field(SCAN, "I/O Intr")
}
)";

// printed by the driver's receive thread as iocInit starts it
const char *const receiveTaskStarted = "CANbus receive task started\n";

// The simulated modules come before the nodes on their buses and before the t810Create lines that
// use them. Slot and bit rate of can0 and can1 agree between simModule and t810Create, and a
// change to one needs the same change to the other.
const std::vector<std::string> crate = {
    "simCarrier 6",
    "simModule 0 0 can0 500",
    "simModule 0 1 can1 125",
    "simModule 0 2 spare 250",
    "simOtherModule 0 4 0xB3 2",
    "simNode can0 n0",
    "simNode can1 n1",
    "t810Create \"can0\", 0, 0, 0x60, 500",
    "t810Create \"can1\", 0, 1, 0x61, 125",
};

}  // namespace

// Builds st.cmd in the order the shell needs: preamble, crate, the caller's lines, records,
// iocInit. Lines in beforeInit can therefore use the crate, and definitions they load are there
// before the records.
bool SweepIoc::start(const std::vector<std::string> &beforeInit, const std::string &extraDatabase)
{
    std::vector<std::string> script = cantest::canDemoPreamble();
    script.insert(script.end(), crate.begin(), crate.end());
    script.insert(script.end(), beforeInit.begin(), beforeInit.end());
    const std::string good = dir_.write("good.db", goodDatabase);
    script.push_back("dbLoadRecords \"" + good + "\", \"P=g0:,BUS=can0\"");
    script.push_back("dbLoadRecords \"" + good + "\", \"P=g1:,BUS=can1\"");
    if (!extraDatabase.empty())
        script.push_back("dbLoadRecords \"" + dir_.write("extra.db", extraDatabase) + "\"");
    script.push_back("iocInit");
    ioc_ = cantest::startCanDemo(dir_.path(), dir_.write("st.cmd", cantest::scriptOf(script)));
    // ok stays false when the program did not start, so that case and a missing answer both end in
    // the failure below, without waiting for standard error.
    bool ok = false;
    if (ioc_->started())
        startOutput_ = ioc_->pending(&ok);
    if (!ok || !ioc_->waitError("iocRun: All initialization complete")) {
        ADD_FAILURE() << "canDemo did not start:\n" << startOutput_ << "\n" << ioc_->errors();
        return false;
    }
    // printed by the receive thread: not in the middle of a later line's output
    return ioc_->passOutput(receiveTaskStarted);
}

void SweepIoc::expect(const BadLine &bad)
{
    SCOPED_TRACE(bad.line);
    // Taken before the line is sent, so that the same message from an earlier line cannot satisfy
    // the wait.
    const size_t errorsBefore = ioc_->errors().size();
    bool ok = false;
    const std::string out = ioc_->command(bad.line, &ok);
    ASSERT_TRUE(ok) << "canDemo no longer answers after '" << bad.line << "'\n" << ioc_->errors();
    // Without an expected message, the check is only that the shell still answers after the line.
    if (bad.message.empty())
        return;
    if (bad.where == Stream::out) {
        const size_t at = out.find(bad.message);
        const size_t end = at + bad.message.size();
        const bool whole = bad.message.back() == '\n' || end == out.size() ||
                           !std::isalnum(static_cast<unsigned char>(out[end]));
        EXPECT_TRUE(at != std::string::npos && whole) << out;
    } else {
        EXPECT_TRUE(ioc_->waitError(bad.message, errorsBefore)) << ioc_->errors().substr(errorsBefore);
    }
}

void SweepIoc::expectCleanExit()
{
    EXPECT_EQ(ioc_->exit(), 0) << ioc_->errors();
}

std::string SweepIoc::framesOf(const std::string &bus, const std::string &node)
{
    return ioc_->command("simNodeShow " + bus + " " + node);
}

void SweepIoc::expectBusesWork()
{
    // A new round gives both buses values that differ from the previous call's, so an old frame or
    // field value cannot pass for a new one. In round 1 the bit is 1 and the node looks for
    // 123#01; in then gets 41, sent as 124#29.
    ++round_;
    for (int b = 0; b < 2; ++b) {
        const std::string bus = "can" + std::to_string(b), node = "n" + std::to_string(b);
        const std::string prefix = "g" + std::to_string(b) + ":";
        SCOPED_TRACE(bus);
        /* the bo's bit 0 alternates; the node sees every value sent */
        const int bit = round_ % 2;
        ioc_->command("dbpf " + prefix + "out " + std::to_string(bit));
        const std::string frame = "123#0" + std::to_string(bit);
        std::string last;
        EXPECT_TRUE(ioc_->poll(
            "simNodeShow " + bus + " " + node,
            [&](const std::string &shown) {
                // Frames of earlier rounds may still be listed, so finding the frame is not
                // enough: its last appearance must come after the last one with the opposite bit.
                const size_t at = shown.rfind(frame);
                const size_t other = shown.rfind("123#0" + std::to_string(1 - bit));
                return at != std::string::npos && (other == std::string::npos || at > other);
            },
            &last))
            << "no " << frame << " from " << prefix << "out:\n" << last;

        char value[8];
        // The frame carries the number in hexadecimal, while dbgf is expected to show it in
        // decimal.
        std::snprintf(value, sizeof value, "%02X", 40 + round_);
        ioc_->command("simNodeSend " + bus + " " + node + " 124#" + value);
        const std::string shown = cantest::fieldAnswer("DOUBLE", std::to_string(40 + round_));
        EXPECT_TRUE(ioc_->poll(
            "dbgf " + prefix + "in",
            [&](const std::string &got) { return cantest::squeezed(got).find(shown) != std::string::npos; },
            &last))
            << prefix << "in never took " << value << ":\n" << last;
    }
}

}  // namespace sweep
