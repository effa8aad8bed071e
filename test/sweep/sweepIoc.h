// sweepIoc.h: canioc with a small working crate, for feeding it bad input
// and checking afterwards that the rest still works.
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

#include "iocRunner.h"
#include "iocSession.h"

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
    // Starts canioc in a folder of its own; the lines run before the good
    // database is loaded and iocInit (extra records, variables).
    explicit SweepIoc(const std::vector<std::string> &beforeInit = {},
                      const std::string &extraDatabase = "");

    bool started() const { return started_; }
    const ioctest::TempDir &folder() const { return dir_; }
    ioctest::IocSession &session() { return *ioc_; }

    // Runs the line and checks its message.
    void expect(const BadLine &bad);

    // Both buses still send and receive, and their good records process:
    // an output's frame reaches the node, a node's frame reaches the input.
    void expectBusesWork();

    // The frames the node received, as simNodeShow prints them.
    std::string framesOf(const std::string &bus, const std::string &node);

private:
    ioctest::TempDir dir_;
    std::unique_ptr<ioctest::IocSession> ioc_;
    bool started_ = false;
    int round_ = 0;
};

}  // namespace sweep

#endif  // INC_sweepIoc_H
