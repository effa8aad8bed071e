/* simShell.cpp: IOC shell commands that build and drive the simulated
 * crate (registrar simRegistrar). Each command prints what went wrong and
 * does nothing else when its arguments are bad (and, on 7.0, marks the
 * command as failed, so that "on error halt" stops there). */
#include "simulation.h"

#include <cstdarg>
#include <cstdint>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "epicsExit.h"
#include "iocsh.h"

#include "canIocsh.h"
#include "canShellError.h"

namespace {

using sim::simulation;

/* A refusal or failure: the line said, the command marked as failed. */
__attribute__((format(printf, 1, 2))) void refuse(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    canShellCommandFailed();
}

// The shell passes a null pointer for a string argument left off the line, and a std::string must
// not be built from null. Such an argument becomes an empty string, so the commands treat omitted
// and empty alike.
std::string text(const char *s)
{
    return s ? std::string(s) : std::string();
}

/* false, with a message, for a missing or empty name */
bool named(const char *command, const char *what, const char *name)
{
    if (name && *name)
        return true;
    refuse("%s: a %s needs a name\n", command, what);
    return false;
}

// 0x7FF is the largest 11-bit CAN identifier. Node::answerRemote masks the id instead of refusing
// it, so without this test 0x981 would quietly set the answer for 0x181.
bool identifier(const char *command, int id)
{
    if (id >= 0 && id <= 0x7FF)
        return true;
    refuse("%s: id must be 0 to 0x7FF\n", command);
    return false;
}

// Prints the refusal itself, so a caller that gets null just returns. The pointer belongs to the
// simulation, not to the caller.
sim::Bus *findBus(const char *command, const char *name)
{
    sim::Bus *bus = simulation().findBus(text(name));
    if (!bus)
        refuse("%s: no bus '%s'\n", command, text(name).c_str());
    return bus;
}

// A missing bus has already been reported by findBus, so whichever lookup fails, one message comes
// out and the caller needs none of its own.
sim::Node *findNode(const char *command, const char *busName, const char *nodeName)
{
    sim::Bus *bus = findBus(command, busName);
    if (!bus)
        return nullptr;
    sim::Node *node = bus->node(text(nodeName));
    if (!node)
        refuse("%s: no node '%s' on bus '%s'\n", command, text(nodeName).c_str(),
                    text(busName).c_str());
    return node;
}

// An empty slot and a slot with a module of another identification get the same refusal. Callers
// can therefore use the controller operations, such as forceBusOff, on whatever comes back
// non-null.
sim::Module *findModule(const char *command, int carrier, int slot)
{
    sim::Module *m = simulation().module(carrier, slot);
    if (!m || !m->isTip810()) {
        refuse("%s: no TIP810 in carrier %d slot %d\n", command, carrier, slot);
        return nullptr;
    }
    return m;
}

// Two digits make a byte, so 16 digits are the 8 data bytes a CAN frame can hold: "0FFF" gives
// 0x0F, 0xFF. An empty or omitted string is valid and gives no bytes. On false, bytes may hold the
// pairs read before the bad one, so it must not be used.
bool parseBytes(const char *command, const char *hex, std::vector<std::uint8_t> &bytes)
{
    std::string s = text(hex);
    bytes.clear();
    if (s.size() % 2 || s.size() > 16) {
        refuse("%s: data must be 0 to 8 bytes of hex digit pairs\n", command);
        return false;
    }
    for (std::size_t i = 0; i < s.size(); i += 2) {
        /* hex digits only: strtoul alone would take a sign ("-1", "+1") */
        if (!std::isxdigit(static_cast<unsigned char>(s[i])) ||
            !std::isxdigit(static_cast<unsigned char>(s[i + 1]))) {
            std::printf("%s: data must be 0 to 8 bytes of hex digit pairs\n", command);
            return false;
        }
        // Each pair is copied out with its own terminator, since strtoul on the string itself
        // would run on through all the digits that follow.
        char pair[3] = {s[i], s[i + 1], 0};
        char *end = nullptr;
        unsigned long v = std::strtoul(pair, &end, 16);
        if (*end) {
            refuse("%s: data must be 0 to 8 bytes of hex digit pairs\n", command);
            return false;
        }
        bytes.push_back(static_cast<std::uint8_t>(v));
    }
    return true;
}

/* Run a command body, turning misuse reported by the simulation into a
 * message, since nothing may escape into the shell. */
template <class F>
void guarded(const char *command, F body)
{
    // The message is the exception's own text, so a command body needs no tests for what the
    // simulation already refuses by throwing. Whatever follows the throwing call in the body is
    // skipped.
    try {
        body();
    } catch (const std::exception &e) {
        refuse("%s: %s\n", command, e.what());
    }
}

// The shell keeps pointers to the definitions it is given, not copies. These descriptors and the
// tables built from them are therefore at namespace scope, where they last as long as the process.
const iocshArg argCarrier = {"carrier", iocshArgInt};
const iocshArg argSlot = {"slot", iocshArgInt};
const iocshArg argBus = {"bus", iocshArgString};
const iocshArg argNode = {"node", iocshArgString};
const iocshArg argKbit = {"kbit/s", iocshArgInt};
const iocshArg argId = {"id", iocshArgInt};
const iocshArg argCount = {"count", iocshArgInt};

/* simMode real|scaled|fast [scale] */
const iocshArg simModeArg0 = {"mode", iocshArgString};
const iocshArg simModeArg1 = {"scale", iocshArgDouble};
const iocshArg *const simModeArgs[] = {&simModeArg0, &simModeArg1};
// The count must match the table: the shell reads that many descriptors and fills that many
// argument buffers, in the table's order. The call function picks its arguments by that position,
// so a reordered table needs its a[] indexes changed too.
const iocshFuncDef simModeFuncDef = CAN_IOCSH_FUNC("simMode", 2, simModeArgs,
    "simMode mode [scale]\n"
    "  How the simulated clock runs: real (with the wall clock, the default),\n"
    "  scaled (simulated seconds = wall seconds x scale, 1e-06 to 1000)\n"
    "  or fast (straight to the next bus event).\n"
    "  Example: simMode scaled 0.1\n");
// The scale is looked at only in scaled mode; real and fast ignore it. An omitted scale arrives as
// 0 and gets the first refusal, as does NaN, because the test is written as not greater than 0. A
// scale of 0.1 passes both tests, while 2000 gets the message with the limits.
void simModeCallFunc(const iocshArgBuf *a)
{
    std::string mode = text(a[0].sval);
    if (mode == "real")
        simulation().setTimeMode(sim::TimeMode::realTime);
    else if (mode == "scaled" && !(a[1].dval > 0))
        refuse("simMode: scale must be positive\n");
    else if (mode == "scaled" && !(a[1].dval >= sim::minScale && a[1].dval <= sim::maxScale))
        refuse("simMode: scale must be %g to %g\n", sim::minScale, sim::maxScale);
    else if (mode == "scaled")
        simulation().setTimeMode(sim::TimeMode::scaled, a[1].dval);
    else if (mode == "fast")
        simulation().setTimeMode(sim::TimeMode::fast);
    else
        refuse("simMode: mode must be real, scaled or fast\n");
}

/* simCarrier slots */
const iocshArg simCarrierArg0 = {"slots", iocshArgInt};
const iocshArg *const simCarrierArgs[] = {&simCarrierArg0};
const iocshFuncDef simCarrierFuncDef = CAN_IOCSH_FUNC("simCarrier", 1, simCarrierArgs,
    "simCarrier slots\n"
    "  Adds an IndustryPack carrier of 1 to 64 slots (numbered from 0) and\n"
    "  prints its number: 0 for the first, then 1, 2, ...\n"
    "  Example: simCarrier 4\n");
void simCarrierCallFunc(const iocshArgBuf *a)
{
    constexpr int maxSlots = 64;   /* carriers have a handful; more is a typo */
    if (a[0].ival < 1 || a[0].ival > maxSlots) {
        refuse("simCarrier: a carrier has 1 to %d slots\n", maxSlots);
        return;
    }
    // The line is printed inside the guarded body, so it appears only if createCarrier returned.
    // The number it shows is the one the user has to give as the carrier in simModule,
    // simOtherModule, simBusOff and simOverrun.
    guarded("simCarrier", [&] {
        int c = simulation().createCarrier(a[0].ival);
        std::printf("simCarrier: carrier %d with %d slots\n", c, a[0].ival);
    });
}

/* simModule carrier slot bus kbit */
const iocshArg *const simModuleArgs[] = {&argCarrier, &argSlot, &argBus, &argKbit};
const iocshFuncDef simModuleFuncDef = CAN_IOCSH_FUNC("simModule", 4, simModuleArgs,
    "simModule carrier slot bus kbit/s\n"
    "  Seats a TIP810 in the carrier's slot, its CAN port on the named bus: a\n"
    "  new bus runs at kbit/s (positive), a bus that exists keeps its rate.\n"
    "  Frames pass when t810Create's busRate is the bus's rate (within 1 %).\n"
    "  Example: simModule 0 0 can0 500\n");
// Only the bus name is tested here. Carrier, slot and rate go to seatTip810 as typed, and a
// refusal it throws becomes this command's message.
void simModuleCallFunc(const iocshArgBuf *a)
{
    if (!named("simModule", "bus", a[2].sval))
        return;
    guarded("simModule", [&] {
        simulation().seatTip810(a[0].ival, a[1].ival, text(a[2].sval), a[3].ival);
    });
}

/* simOtherModule carrier slot manufacturer model */
const iocshArg simOtherArg2 = {"manufacturer", iocshArgInt};
const iocshArg simOtherArg3 = {"model", iocshArgInt};
const iocshArg *const simOtherModuleArgs[] = {&argCarrier, &argSlot, &simOtherArg2,
                                              &simOtherArg3};
const iocshFuncDef simOtherModuleFuncDef = CAN_IOCSH_FUNC("simOtherModule", 4, simOtherModuleArgs,
    "simOtherModule carrier slot manufacturer model\n"
    "  Seats a module of another identification in the slot (its PROM's\n"
    "  bytes, 0 to 0xFF each; a TIP810 is 0xB3 0x01): t810Create refuses it.\n"
    "  Example: simOtherModule 0 2 0xB3 0x02\n");
void simOtherModuleCallFunc(const iocshArgBuf *a)
{
    /* the identification PROM's bytes */
    if (a[2].ival < 0 || a[2].ival > 0xFF || a[3].ival < 0 || a[3].ival > 0xFF) {
        refuse("simOtherModule: manufacturer and model are 0 to 255\n");
        return;
    }
    guarded("simOtherModule", [&] {
        // Both numbers are known to be 0 to 255 by now, so the casts keep their values; a -1 cast
        // untested would have become a huge unsigned number.
        simulation().seatModule(a[0].ival, a[1].ival, static_cast<unsigned>(a[2].ival),
                                static_cast<unsigned>(a[3].ival));
    });
}

/* simBus bus kbit */
const iocshArg *const simBusArgs[] = {&argBus, &argKbit};
const iocshFuncDef simBusFuncDef = CAN_IOCSH_FUNC("simBus", 2, simBusArgs,
    "simBus bus kbit/s\n"
    "  Makes the bus at kbit/s (positive), or sets the rate of the bus there is.\n"
    "  Example: simBus can1 125\n");
void simBusCallFunc(const iocshArgBuf *a)
{
    if (!named("simBus", "bus", a[0].sval))
        return;
    guarded("simBus", [&] {
        // Looking the bus up first lets one command do both jobs: the first "simBus can1 125"
        // makes the bus, and a later "simBus can1 250" finds it and changes its rate. Both ways
        // run under guarded, so a rate that is refused by an exception ends as a message.
        sim::Bus *bus = simulation().findBus(text(a[0].sval));
        if (bus)
            bus->setRate(a[1].ival);
        else
            simulation().bus(text(a[0].sval), a[1].ival);
    });
}

/* simNode bus node */
const iocshArg *const simNodeArgs[] = {&argBus, &argNode};
const iocshFuncDef simNodeFuncDef = CAN_IOCSH_FUNC("simNode", 2, simNodeArgs,
    "simNode bus node\n"
    "  Adds a node to the bus: an ideal controller that acknowledges and\n"
    "  records every frame; the other simNode commands name it.\n"
    "  Example: simNode can0 plc\n");
void simNodeCallFunc(const iocshArgBuf *a)
{
    // The bus is looked up before the node's name is tested, so a line wrong in both is told about
    // the bus only.
    sim::Bus *bus = findBus("simNode", a[0].sval);
    if (bus && named("simNode", "node", a[1].sval))
        bus->addNode(text(a[1].sval));
}

/* simNodeAnswer bus node id hexbytes */
const iocshArg simAnswerArg3 = {"data", iocshArgString};
const iocshArg *const simNodeAnswerArgs[] = {&argBus, &argNode, &argId, &simAnswerArg3};
const iocshFuncDef simNodeAnswerFuncDef = CAN_IOCSH_FUNC("simNodeAnswer", 4, simNodeAnswerArgs,
    "simNodeAnswer bus node id data\n"
    "  The node answers remote requests for id (0 to 0x7FF) with data:\n"
    "  0 to 8 bytes as hex digit pairs.\n"
    "  Example: simNodeAnswer can0 plc 0x181 0FFF\n");
void simNodeAnswerCallFunc(const iocshArgBuf *a)
{
    std::vector<std::uint8_t> bytes;
    sim::Node *node = findNode("simNodeAnswer", a[0].sval, a[1].sval);
    // The tests run left to right and stop at the first failure, so a bad line gets one message
    // and leaves the node's earlier answer in place. A good one replaces whatever the id had,
    // including a counter set by simNodeCounter.
    if (node && identifier("simNodeAnswer", a[2].ival) && parseBytes("simNodeAnswer", a[3].sval, bytes))
        node->answerRemote(static_cast<unsigned>(a[2].ival), bytes);
}

/* simNodeCounter bus node id length: answers with a counter, most
 * significant byte first, that goes up by one per request */
const iocshArg simCounterArg3 = {"length", iocshArgInt};
const iocshArg *const simNodeCounterArgs[] = {&argBus, &argNode, &argId, &simCounterArg3};
const iocshFuncDef simNodeCounterFuncDef = CAN_IOCSH_FUNC("simNodeCounter", 4, simNodeCounterArgs,
    "simNodeCounter bus node id length\n"
    "  The node answers remote requests for id (0 to 0x7FF) with a counter of\n"
    "  length bytes (1 to 8), most significant first: 0, one up per request.\n"
    "  Example: simNodeCounter can0 plc 0x182 2\n");
void simNodeCounterCallFunc(const iocshArgBuf *a)
{
    sim::Node *node = findNode("simNodeCounter", a[0].sval, a[1].sval);
    int length = a[3].ival;
    if (!node || !identifier("simNodeCounter", a[2].ival))
        return;
    if (length < 1 || length > 8) {
        refuse("simNodeCounter: length must be 1 to 8\n");
        return;
    }
    // The node keeps the callback long after this function has returned, so the counter cannot be
    // a local variable. The callback owns it through the shared pointer, and copies of the
    // callback go on with the same count. Giving the command again for the same id starts a new
    // counter at 0.
    auto count = std::make_shared<std::uint64_t>(0);
    node->answerRemote(static_cast<unsigned>(a[2].ival),
                       [count, length](const sim::Frame &) {
                           std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
                           std::uint64_t v = (*count)++;
                           // Fills from the last byte back to the first, taking the lowest 8 bits
                           // each time. With length 2 and a count of 258 (0x0102), bytes[1] gets
                           // 0x02 and bytes[0] gets 0x01. Higher bits are dropped, so a counter of
                           // 1 byte goes from 255 back to 0.
                           for (int i = length; i-- > 0; v >>= 8)
                               bytes[static_cast<std::size_t>(i)] =
                                   static_cast<std::uint8_t>(v & 0xFF);
                           return bytes;
                       });
}

/* simNodeSend bus node frame [count [periodMs]] */
const iocshArg simSendArg2 = {"frame", iocshArgString};
const iocshArg simSendArg4 = {"period ms", iocshArgDouble};
const iocshArg *const simNodeSendArgs[] = {&argBus, &argNode, &simSendArg2, &argCount,
                                           &simSendArg4};
const iocshFuncDef simNodeSendFuncDef = CAN_IOCSH_FUNC("simNodeSend", 5, simNodeSendArgs,
    "simNodeSend bus node frame [count] ['period ms']\n"
    "  The node sends the frame (candump's form: 123#DEADBEEF, 123#DE.AD, 123#R2)\n"
    "  count times back to back (0 or none: once; at most 65536) or, with a\n"
    "  period in ms (1e-06 to 1e+09), once a period, count times (0: until\n"
    "  simNodeStop).\n"
    "  Example: simNodeSend can0 plc 201#0102 0 100\n");
void simNodeSendCallFunc(const iocshArgBuf *a)
{
    sim::Node *node = findNode("simNodeSend", a[0].sval, a[1].sval);
    if (!node)
        return;
    sim::Frame frame;
    std::string why;
    // Parsing comes before the tests of count and period, so a malformed frame is reported first,
    // with the parser's own reason.
    if (!sim::parseFrame(text(a[2].sval), frame, &why)) {
        refuse("simNodeSend: %s\n", why.c_str());
        return;
    }
    // Omitted numbers arrive as 0. Neither given means one frame at once; a period without a count
    // means sending until simNodeStop.
    int count = a[3].ival;
    double period = a[4].dval;
    if (count < 0 || period < 0) {
        refuse("simNodeSend: count and period must not be negative\n");
        return;
    }
    /* sim::shortestPeriod and sim::longestSpan in ms: what the clock can
     * schedule; also refuses NaN */
    constexpr double msPerSecond = 1000.0, shortestMs = 1e-6, longestMs = 1e9;
    // A period of 0 passes, as it selects sending back to back. sendPeriodic has its own range
    // test, but works in seconds and names no limits; testing here lets the message give them in
    // the unit the user typed.
    if (!(period == 0 || (period >= shortestMs && period <= longestMs))) {
        refuse("simNodeSend: period must be %g to %g ms\n", shortestMs, longestMs);
        return;
    }
    constexpr int maxBackToBack = 65536;   /* each one queued at once */
    // The limit holds only without a period, because send puts all the copies in the queue in one
    // go with the bus locked. A periodic send queues one frame per event, so a count of 100000 is
    // accepted there.
    if (period == 0 && count > maxBackToBack) {
        refuse("simNodeSend: at most %d frames back to back\n", maxBackToBack);
        return;
    }
    guarded("simNodeSend", [&] {
        // A count of 0 means different things to the two calls: sendPeriodic takes it as endless,
        // so it goes through unchanged, while send would queue nothing, so it becomes 1. The
        // period is turned into seconds: 100 ms is passed as 0.1.
        if (period > 0)
            node->sendPeriodic(frame, period / msPerSecond, static_cast<unsigned>(count));
        else
            node->send(frame, count ? static_cast<unsigned>(count) : 1u);
    });
}

/* simNodeStop bus node */
const iocshArg *const simNodeStopArgs[] = {&argBus, &argNode};
const iocshFuncDef simNodeStopFuncDef = CAN_IOCSH_FUNC("simNodeStop", 2, simNodeStopArgs,
    "simNodeStop bus node\n"
    "  Drops the node's queued and periodic sends.\n"
    "  Example: simNodeStop can0 plc\n");
void simNodeStopCallFunc(const iocshArgBuf *a)
{
    // A frame already on the wire is not cut off: stopSending leaves it at the front of the queue,
    // and it can still arrive after this command.
    if (sim::Node *node = findNode("simNodeStop", a[0].sval, a[1].sval))
        node->stopSending();
}

/* simNodeAck bus node on */
const iocshArg simAckArg2 = {"on", iocshArgInt};
const iocshArg *const simNodeAckArgs[] = {&argBus, &argNode, &simAckArg2};
const iocshFuncDef simNodeAckFuncDef = CAN_IOCSH_FUNC("simNodeAck", 3, simNodeAckArgs,
    "simNodeAck bus node on\n"
    "  on 0: the node stops acknowledging frames; 1: it acknowledges again.\n"
    "  Example: simNodeAck can0 plc 0\n");
void simNodeAckCallFunc(const iocshArgBuf *a)
{
    sim::Node *node = findNode("simNodeAck", a[0].sval, a[1].sval);
    if (!node)
        return;
    // Numbers other than 0 and 1 are refused instead of being taken as on. An omitted argument
    // reads as 0, so "simNodeAck can0 plc" turns acknowledging off.
    if (a[2].ival != 0 && a[2].ival != 1)
        refuse("simNodeAck: on must be 0 or 1\n");
    else
        node->setAcknowledge(a[2].ival != 0);
}

/* simNodeShow bus node */
const iocshArg *const simNodeShowArgs[] = {&argBus, &argNode};
const iocshFuncDef simNodeShowFuncDef = CAN_IOCSH_FUNC("simNodeShow", 2, simNodeShowArgs,
    "simNodeShow bus node\n"
    "  Prints how many frames the node received and sent, and those it keeps.\n"
    "  Example: simNodeShow can0 plc\n");
void simNodeShowCallFunc(const iocshArgBuf *a)
{
    sim::Node *node = findNode("simNodeShow", a[0].sval, a[1].sval);
    if (!node)
        return;
    // received returns a copy, so the bus is not locked during the printing. The count in the
    // heading includes frames the node no longer keeps: after 250 frames with simNodeKeep at 100,
    // it says 250 and 100 lines follow. Each getter takes the bus lock by itself, so on a running
    // bus the figures may be from slightly different moments.
    auto frames = node->received();
    std::printf("node %s: %zu frames received, %u sent\n", node->name().c_str(),
                node->receivedCount(), node->framesSent());
    for (const auto &f : frames)
        std::printf("  %s\n", sim::formatFrame(f).c_str());
}

/* simNodeKeep bus node count */
const iocshArg *const simNodeKeepArgs[] = {&argBus, &argNode, &argCount};
const iocshFuncDef simNodeKeepFuncDef = CAN_IOCSH_FUNC("simNodeKeep", 3, simNodeKeepArgs,
    "simNodeKeep bus node count\n"
    "  The node keeps only the latest count frames it received (1 to 65536,\n"
    "  the default).\n"
    "  Example: simNodeKeep can0 plc 100\n");
void simNodeKeepCallFunc(const iocshArgBuf *a)
{
    sim::Node *node = findNode("simNodeKeep", a[0].sval, a[1].sval);
    if (!node)
        return;
    constexpr int maxKept = 65536;   /* what a node keeps unless told */
    // keepReceived would quietly raise 0 to 1 and cut too large a count; here the user is told
    // instead. A smaller count than before takes effect at once, dropping the oldest frames.
    if (a[2].ival < 1 || a[2].ival > maxKept)
        refuse("simNodeKeep: count must be 1 to %d\n", maxKept);
    else
        node->keepReceived(static_cast<std::size_t>(a[2].ival));
}

/* simBitErrors bus count */
const iocshArg *const simBitErrorsArgs[] = {&argBus, &argCount};
const iocshFuncDef simBitErrorsFuncDef = CAN_IOCSH_FUNC("simBitErrors", 2, simBitErrorsArgs,
    "simBitErrors bus count\n"
    "  The next count frame attempts on the bus (0 or more) fail with a bit error.\n"
    "  Example: simBitErrors can0 3\n");
void simBitErrorsCallFunc(const iocshArgBuf *a)
{
    sim::Bus *bus = findBus("simBitErrors", a[0].sval);
    if (!bus)
        return;
    // The sign has to be tested before the cast, since -1 as an unsigned number would make a huge
    // run of failing frames. A count of 0 is valid and is passed on like the rest.
    if (a[1].ival < 0)
        refuse("simBitErrors: count must not be negative\n");
    else
        bus->injectBitErrors(static_cast<unsigned>(a[1].ival));
}

/* simBusOff carrier slot */
const iocshArg *const simSlotArgs[] = {&argCarrier, &argSlot};
const iocshFuncDef simBusOffFuncDef = CAN_IOCSH_FUNC("simBusOff", 2, simSlotArgs,
    "simBusOff carrier slot\n"
    "  Forces the controller of the TIP810 in the slot bus-off.\n"
    "  Example: simBusOff 0 1\n");
void simBusOffCallFunc(const iocshArgBuf *a)
{
    // There is no else branch because findModule has already printed the refusal and marked the
    // command as failed.
    if (sim::Module *m = findModule("simBusOff", a[0].ival, a[1].ival))
        m->forceBusOff();
}

/* simOverrun carrier slot */
const iocshFuncDef simOverrunFuncDef = CAN_IOCSH_FUNC("simOverrun", 2, simSlotArgs,
    "simOverrun carrier slot\n"
    "  Forces a data overrun on the TIP810 in the slot.\n"
    "  Example: simOverrun 0 0\n");
// Shares simBusOff's argument table and slot test, so a change to simSlotArgs affects both
// commands.
void simOverrunCallFunc(const iocshArgBuf *a)
{
    if (sim::Module *m = findModule("simOverrun", a[0].ival, a[1].ival))
        m->forceOverrun();
}

/* simWakeUp bus */
const iocshArg *const simBusOnlyArgs[] = {&argBus};
const iocshFuncDef simWakeUpFuncDef = CAN_IOCSH_FUNC("simWakeUp", 1, simBusOnlyArgs,
    "simWakeUp bus\n"
    "  Activity on the bus without a frame: wakes its sleeping controllers.\n"
    "  Example: simWakeUp can0\n");
void simWakeUpCallFunc(const iocshArgBuf *a)
{
    if (sim::Bus *bus = findBus("simWakeUp", a[0].sval))
        bus->wakeUp();
}

/* simTrace bus file: "" stops tracing */
const iocshArg simFileArg = {"file", iocshArgString};
const iocshArg *const simTraceArgs[] = {&argBus, &simFileArg};
const iocshFuncDef simTraceFuncDef = CAN_IOCSH_FUNC("simTrace", 2, simTraceArgs,
    "simTrace bus file\n"
    "  Writes each frame sent on the bus to the file (emptied first), a line\n"
    "  each in candump's log form: (1700000000.123456) can0 123#DEADBEEF.\n"
    "  file \"\": the trace stops.\n"
    "  Example: simTrace can0 /tmp/can0.log\n");
void simTraceCallFunc(const iocshArgBuf *a)
{
    sim::Bus *bus = findBus("simTrace", a[0].sval);
    if (!bus)
        return;
    std::string file = text(a[1].sval);
    // An omitted file reads as empty, so "simTrace can0" alone stops the trace as well.
    if (file.empty()) {
        sim::Bus::TraceTally tally;
        // A failed write during the trace is reported by this command only now, when the tally
        // comes back. Its error is an errno value, hence strerror; at 0 the trace ends without a
        // message.
        bus->stopTrace(&tally);
        if (tally.error)
            refuse("simTrace %s: %lu frames written to '%s', %lu lost (the write failed: %s)\n",
                   text(a[0].sval).c_str(), tally.written, tally.path.c_str(), tally.lost,
                   std::strerror(tally.error));
    } else if (!bus->startTrace(file))
        refuse("simTrace: cannot write '%s'\n", file.c_str());
}

/* simReplay bus file [interface] */
const iocshArg simIfaceArg = {"interface", iocshArgString};
const iocshArg *const simReplayArgs[] = {&argBus, &simFileArg, &simIfaceArg};
const iocshFuncDef simReplayFuncDef = CAN_IOCSH_FUNC("simReplay", 3, simReplayArgs,
    "simReplay bus file [interface]\n"
    "  Sends the frames of a candump log on the bus from a node named replay,\n"
    "  at their relative times; with an interface, only that one's lines.\n"
    "  Prints each malformed line with its line number, then the counts.\n"
    "  Example: simReplay can0 /tmp/can0.log can0\n");
void simReplayCallFunc(const iocshArgBuf *a)
{
    sim::Bus *bus = findBus("simReplay", a[0].sval);
    if (!bus)
        return;
    const std::string file = text(a[1].sval);
    // An omitted interface is passed as an empty name. The errors come back as a list rather than
    // as an exception, so one bad line does not keep the others from being reported.
    sim::ReplayResult r = bus->replayFile(file, text(a[2].sval));
    for (const auto &e : r.errors) {
        if (e.line == 0)
            refuse("simReplay: %s: %s\n", e.reason.c_str(), e.text.c_str());
        else
            std::printf("simReplay: file \"%s\" line %u: %s: %s\n", file.c_str(), e.line,
                        e.reason.c_str(), e.text.c_str());
    }
    std::printf("simReplay: %u frames, %zu lines skipped\n", r.frames, r.errors.size());
}

/* simReport [level] */
const iocshArg simReportArg0 = {"level", iocshArgInt};
const iocshArg *const simReportArgs[] = {&simReportArg0};
const iocshFuncDef simReportFuncDef = CAN_IOCSH_FUNC("simReport", 1, simReportArgs,
    "simReport [level]\n"
    "  Prints the carriers, modules, buses and nodes; level 1 adds the\n"
    "  registers, the counters and the frames received.\n"
    "  Example: simReport 1\n");
void simReportCallFunc(const iocshArgBuf *a)
{
    // The report goes through std::cout while the other commands use printf. Flushing both first
    // keeps earlier output ahead of the report, and the flush afterwards keeps the report ahead of
    // what is printed next.
    std::cout.flush();
    std::fflush(stdout);
    simulation().report(std::cout, a[0].ival);
    std::cout.flush();
}

/* simReportAtExit [level]: simReport at process exit. Exit hooks run
 * newest first, so given before iocInit it runs after the driver's exit
 * hook and shows the state that hook left the modules in. */
const iocshFuncDef simReportAtExitFuncDef = CAN_IOCSH_FUNC("simReportAtExit", 1, simReportArgs,
    "simReportAtExit [level]\n"
    "  Prints simReport of that level when the process exits; given before\n"
    "  iocInit, after the driver's exit hook: what that hook left.\n"
    "  Example: simReportAtExit 1\n");
// An exit hook gets a single void pointer, so the level travels as the pointer's own value: 1 goes
// in as the address 1 and is cast back to 1. It must never be dereferenced, and nothing has to be
// kept alive until the exit.
void reportAtExit(void *level)
{
    std::fflush(stdout);
    simulation().report(std::cout, static_cast<int>(reinterpret_cast<std::intptr_t>(level)));
    std::cout.flush();
}
void simReportAtExitCallFunc(const iocshArgBuf *a)
{
    // The int is widened to the size of a pointer before the cast. Each use of the command
    // registers one more hook, so giving it twice prints two reports.
    if (epicsAtExit(reportAtExit, reinterpret_cast<void *>(std::intptr_t{a[0].ival})) != 0)
        refuse("simReportAtExit: cannot register the exit hook\n");
}

} // namespace

// Pairs each definition with its call function. All the call functions have the same signature, so
// the compiler cannot notice a wrong pair, which would run one command's body on another's
// arguments. A new command stays unknown to the shell until it has its line here.
extern "C" void simRegistrar(void)
{
    iocshRegister(&simModeFuncDef, simModeCallFunc);
    iocshRegister(&simCarrierFuncDef, simCarrierCallFunc);
    iocshRegister(&simModuleFuncDef, simModuleCallFunc);
    iocshRegister(&simOtherModuleFuncDef, simOtherModuleCallFunc);
    iocshRegister(&simBusFuncDef, simBusCallFunc);
    iocshRegister(&simNodeFuncDef, simNodeCallFunc);
    iocshRegister(&simNodeAnswerFuncDef, simNodeAnswerCallFunc);
    iocshRegister(&simNodeCounterFuncDef, simNodeCounterCallFunc);
    iocshRegister(&simNodeSendFuncDef, simNodeSendCallFunc);
    iocshRegister(&simNodeStopFuncDef, simNodeStopCallFunc);
    iocshRegister(&simNodeAckFuncDef, simNodeAckCallFunc);
    iocshRegister(&simNodeShowFuncDef, simNodeShowCallFunc);
    iocshRegister(&simNodeKeepFuncDef, simNodeKeepCallFunc);
    iocshRegister(&simBitErrorsFuncDef, simBitErrorsCallFunc);
    iocshRegister(&simBusOffFuncDef, simBusOffCallFunc);
    iocshRegister(&simOverrunFuncDef, simOverrunCallFunc);
    iocshRegister(&simWakeUpFuncDef, simWakeUpCallFunc);
    iocshRegister(&simTraceFuncDef, simTraceCallFunc);
    iocshRegister(&simReplayFuncDef, simReplayCallFunc);
    iocshRegister(&simReportFuncDef, simReportCallFunc);
    iocshRegister(&simReportAtExitFuncDef, simReportAtExitCallFunc);
}

#include "epicsExport.h"
extern "C" {
// Makes the registrar findable by name, so that a registrar entry in a database definition file
// gets it called as the IOC starts. epicsExport.h is included this late because it switches the
// EPICS declarations after it from import to export, which must not touch the headers above.
epicsExportRegistrar(simRegistrar);
}
