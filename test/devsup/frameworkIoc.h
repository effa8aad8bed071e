/* frameworkIoc.h: the framework's IOC in the test process, on a simulated crate,
 * for record tests of the device support.
 *
 *   devsuptest::CanIoc ioc;                    // TIP810 "bus0" on wire "can0"
 *   ASSERT_TRUE(ioc.start(R"(record(ai, "t:ai") { ... })"));   // iocInit
 *   cantest::iocPut("t:ai.PROC", "1");
 *
 * iocInit runs once per process: one CanIoc per test case (each case runs
 * in a process of its own). */
#ifndef INC_devsup_frameworkIoc_H
#define INC_devsup_frameworkIoc_H

#include <string>

#include <gtest/gtest.h>

#include "support/crate.h"
#include "support/patience.h"
#include "support/testIoc.h"

namespace devsuptest {

class CanIoc {
public:
    CanIoc() : crate_({"bus0"}) { loaded_ = cantest::iocLoadDefinitions(); }

    /* Shell lines (before iocInit), the records, then iocInit (which
     * starts the driver); false when any of it failed. */
    bool start(const std::string &records, std::initializer_list<const char *> lines = {})
    {
        if (!loaded_)
            return false;
        for (const char *line : lines)
            if (cantest::iocShell(line) != 0)
                return false;
        return cantest::iocLoadRecords(records) && cantest::iocStart();
    }

    cantest::Crate &crate() { return crate_; }
    t810Device *bus() { return crate_.bus(); }
    sim::Node &node(const std::string &name = "peer") { return crate_.node(name); }

private:
    cantest::Crate crate_;
    bool loaded_ = false;
};

/* true once the field reads value (read through the framework, under the
 * record's lock) */
inline bool fieldBecomes(const std::string &field, const std::string &value,
                         double seconds = cantest::patience)
{
    return cantest::eventually([&] { return cantest::iocGet(field) == value; }, seconds);
}

}  // namespace devsuptest

#endif /* INC_devsup_frameworkIoc_H */
