// canDemo.h: the real IOC program of this build, canDemo (the framework's
// records and soft device support, the CAN library, the simulated crate),
// as tests start it: under the cross build's emulator when there is one,
// with Channel Access kept on the loopback interface on ports of its own,
// so that IOCs of tests running side by side neither meet nor reach the
// network. Its start-up script begins with canDemoPreamble().
#ifndef INC_support_canDemo_H
#define INC_support_canDemo_H

#include <memory>
#include <string>
#include <vector>

#include "support/iocRunner.h"
#include "support/iocSession.h"

namespace cantest {

// The command that runs canDemo with the arguments.
std::vector<std::string> canDemoCommand(const std::vector<std::string> &arguments = {});

// canDemo's expanded database definitions.
std::string canDemoDbd();

// The first lines of a canDemo start-up script: its definitions and their
// registration.
std::vector<std::string> canDemoPreamble();

// Environment settings for one IOC: Channel Access on 127.0.0.1 only, on
// free server and repeater ports.
std::vector<std::string> canDemoEnvironment();

// canDemo in the folder on the script (a file there), its shell on the
// session; the session has not read anything yet (see IocSession::pending).
std::unique_ptr<IocSession> startCanDemo(const std::string &folder, const std::string &script);

// canDemo run to its end in the folder, with the arguments, the input and
// environment settings ("NAME=value") beyond canDemoEnvironment().
Outcome runCanDemo(const std::string &folder, const std::vector<std::string> &arguments,
                   const std::string &input = "", const std::vector<std::string> &environment = {});

// The lines as the text of a script, each ended by a line end.
std::string scriptOf(const std::vector<std::string> &lines);

// A run's standard output without its shell's prompts, nor the echoes of
// the input's lines that follow them where the shell echoes (see
// iocSession.h).
std::string withoutPrompts(const std::string &out, const std::string &input);

// The project's source folder (for examples/, test/ioc/, test/sweep/).
std::string sourceTop();

}  // namespace cantest

#endif  // INC_support_canDemo_H
