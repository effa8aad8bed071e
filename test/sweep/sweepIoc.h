// sweepIoc.h: the real IOC canDemo with a small working crate, for feeding
// it bad input and checking afterwards that the rest still works.
//
// The crate: can0 (500 kbit/s, node n0) and can1 (125 kbit/s, node n1),
// configured and started; a TIP810 seated in slot 2 on bus "spare" but not
// configured, another module in slot 4, slots 3 and 5 empty. On each bus
// gB:out, a bo sending bit 0 of identifier 0x123, and gB:in, an ai on I/O
// Intr taking one byte of identifier 0x124.
#ifndef INC_sweepIoc_H
#define INC_sweepIoc_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/canDemo.h"

namespace sweep {

// Where a message is looked for.
enum class Stream { out, err };

// One bad line and what it must say.
struct BadLine {
    std::string line;
    Stream where;
    std::string message;   // empty: nothing but the line's usual output
};

class SweepIoc {
public:
    // A folder of its own, for the files a test gives the IOC.
    SweepIoc() = default;

    // Starts canDemo on a start-up script of the crate, the lines (more
    // definitions, variables), the good records, the extra database and
    // iocInit; true once iocInit has completed.
    bool start(const std::vector<std::string> &beforeInit = {}, const std::string &extraDatabase = "");

    const cantest::TempDir &folder() const { return dir_; }
    cantest::IocSession &session() { return *ioc_; }
    // What the start-up script printed on standard output.
    const std::string &startOutput() const { return startOutput_; }

    // Runs the line and checks its message: on standard output, where a
    // message without its line end must not run on into more of a number
    // or a word; on standard error, after what the IOC had written there
    // before the line.
    void expect(const BadLine &bad);

    // Both buses still send and receive, and their good records process:
    // an output's frame reaches the node, a node's frame reaches the input.
    void expectBusesWork();

    // Ends canDemo: it must exit with status 0 (a sanitizer's report at
    // exit, a leak say, makes it fail; standard error is shown).
    void expectCleanExit();

    // The frames the node received, as simNodeShow prints them.
    std::string framesOf(const std::string &bus, const std::string &node);

private:
    cantest::TempDir dir_;
    std::unique_ptr<cantest::IocSession> ioc_;
    std::string startOutput_;
    int round_ = 0;
};

}  // namespace sweep

#endif  // INC_sweepIoc_H
