#!/usr/bin/env python3
"""The library in a real IOC: the build's canDemo on the framework, on the
simulated crate, driven through its shell and reached with the
framework's Channel Access tools.

    realIocTest.py <case> --top <source tree> --ioc <canDemo> --dbd <canDemo.dbd>
                   --tools <folder of caget, caput, camonitor, caRepeater>
                   [--emulator "<command running canDemo>"] [--patience <factor>]

The emulator runs a canDemo built for another machine (qemu for the
target's); the patience multiplies every deadline, for an emulated or
sanitized IOC.

Cases: registration, help, startup, receive, busControl, busOff, exit,
channelAccess, demo, records, ioIntr, alarms, badLinks, badLinkSweep.
Exit status 0 when every check of the case holds.
"""
import argparse
import os
import re
import shlex
import sys

import ioc as framework
from ioc import (ChannelAccess, Ioc, Processes, Program, TestFailure, check, eventually, field_answer,
                 help_synopsis, record_error, report_counters, set_patience, set_series, sim_control,
                 sim_modules, squeezed)

CAN_ERR_NO_BUS = (811 << 16) | 3
T810_ERR_DUPLICATE_BUS = (810 << 16) | 1
S_IPM_NO_MODULE = (520 << 16) | 3


def bus_lines(text):
    return [line for line in text.splitlines() if line.startswith("  '")]


def counter_value(update):
    """The value in a camonitor line: name, time stamp (two words, or
    <undefined> before the record first processed), value, then alarm
    status and severity if any."""
    words = update.split()[1:]
    while words and not re.match(r"^-?[0-9.]+$", words[-1]):
        words.pop()
    return float(words[-1]) if words else None


def node_errors(report, node):
    """The node's transmit error counter in a simReport."""
    found = re.search(r"^    node %s: sent \d+, received \d+, tec (\d+)" % re.escape(node), report, re.M)
    return int(found.group(1)) if found else -1


class Case:
    def __init__(self, options, processes):
        self.o = options
        self.processes = processes
        self.ca = ChannelAccess(processes, options.tools)
        self.program = Program(options.ioc, options.dbd, options.emulator)
        self.ioc = None

    def start(self, cwd=None, args=(), env=None):
        self.ioc = Ioc(self.processes, self.program, dict(self.ca.env, **(env or {})), cwd or os.getcwd(), args)
        return self.ioc

    def boot(self, before_init=(), init=True):
        """Starts canDemo and sets it up through its shell as the demo's
        start-up script does, with the shared crate and records."""
        ioc = self.start()
        demo = os.path.join(self.o.top, "examples", "demo")
        ioc.command('dbLoadDatabase "%s"' % self.program.dbd)
        ioc.command("canDemo_registerRecordDeviceDriver pdbbase")
        ioc.command("< %s" % os.path.join(demo, "crate.cmd"))
        ioc.command('dbLoadRecords "%s", "P=demo:"' % os.path.join(demo, "demo.db"))
        for line in before_init:
            ioc.command(line)
        if init:
            ioc.command("iocInit")
        return ioc

    def counters(self, bus):
        return report_counters(self.ioc.command("t810Report 1")).get(bus, {})


def registration(c):
    """The registration code finds the driver table, the registrar and the
    variables by name; the driver's commands are in the real shell."""
    ioc = c.boot(init=False)
    helped = "\n" + ioc.command("help t810Create t810Report canBusReset canBusStop canBusRestart")
    for command, arguments in (("t810Create", "busName carrier slot intVector busRate"),
                               ("t810Report", "interest"), ("canBusReset", "busName"),
                               ("canBusStop", "busName"), ("canBusRestart", "busName")):
        # 3.14 starts each on a line of its own; 7.0's starts with a line end
        start = "" if framework.SERIES >= 7 else "\n"
        check(start + help_synopsis(command, arguments) in helped, "registrar: '%s %s'" % (command, arguments))
    check(help_synopsis("simReportAtExit", "level") in ioc.command("help simReportAtExit"),
          "simRegistrar: the sim commands")
    check(re.search(r"^canSilenceErrors = 0$", ioc.command("var canSilenceErrors"), re.M),
          "variable canSilenceErrors found")
    check(re.search(r"^t810maxQueued = 0$", ioc.command("var t810maxQueued"), re.M), "variable t810maxQueued found")
    check(re.search(r"^t810recvCoalesceUs = 0$", ioc.command("var t810recvCoalesceUs"), re.M),
          "variable t810recvCoalesceUs found, 0 by default")
    ioc.command("var canSilenceErrors 1")
    check(re.search(r"^canSilenceErrors = 1$", ioc.command("var canSilenceErrors"), re.M),
          "variable canSilenceErrors set through the shell")
    ioc.command("simModule 0 2 can2 250")
    check("t810Create: error %d (TIP810: a bus of that name, or on that carrier and slot, already exists): "
          "a bus named 'can0' exists already (carrier 0 slot 0); give another name\n" % T810_ERR_DUPLICATE_BUS
          in ioc.command('t810Create "can0", 0, 2, 0x62, 250'),
          "t810Create refuses a second bus of the same name, and says which")
    check("t810Create: error %d" % S_IPM_NO_MODULE in ioc.command('t810Create "can2", 0, 3, 0x62, 250'),
          "t810Create passes the carrier's status for an empty slot on")
    check("t810Create: error" not in ioc.command('t810Create "can2", 0, 2, 0x62, 250'),
          "t810Create configures a third bus")
    check("  'can2' : IP Carrier 0 Slot 2, Bus rate 250 Kbits/sec" in ioc.command("t810Report 0"),
          "t810Report lists it")
    ioc.command("iocInit")
    check("Driver: drvTip810\n  'can0'" in ioc.command('dbior "drvTip810", 0'),
          "iocInit found the driver table drvTip810 by name")
    check(c.ioc.exit() == 0, "exit status 0")


def startup(c):
    """iocInit runs t810Initialise through the driver table."""
    ioc = c.boot(init=False)
    check(sim_control(ioc.command("simReport 1")) == {0: ("disabled", 0x01), 1: ("disabled", 0x01)},
          "before iocInit: controllers in reset, interrupts not enabled")
    init = ioc.command("iocInit")
    check("CANbus receive task started" in init, "receive thread started")
    check(sim_control(ioc.command("simReport 1")) == {0: ("enabled", 0x1E), 1: ("enabled", 0x1E)},
          "interrupts connected and enabled, controllers running (control 0x1e)")
    threads = ioc.command("epicsThreadShowAll")
    check(re.search(r"^\s*canRecvTask\s+\S+\s+\d+\s+90\s", threads, re.M), "canRecvTask at priority 90")
    dbior = ioc.command('dbior "drvTip810", 0')
    check("Driver: drvTip810" in dbior and bus_lines(dbior) == bus_lines(ioc.command("t810Report 0")) and
          len(bus_lines(dbior)) == 2, "dbior reaches t810Report through the driver table")
    check(c.ioc.exit() == 0, "exit status 0")


def receive(c):
    """Frames from simulated nodes come through the real message queue,
    events and threads, and the report counts them."""
    ioc = c.boot()
    ioc.command("simNodeSend can1 sensor 123#0102 5")
    # the report is a snapshot: a frame is counted received before it is
    # counted discarded, so wait for both
    eventually(lambda: c.counters("can1").get("Discarded Messages") == "5", "can1: 5 frames discarded")
    can1 = c.counters("can1")
    check(can1.get("Messages Received") == "5" and can1.get("Last Discarded ID") == "0x123",
          "no handler: 5 received, last identifier 0x123")
    check(can1.get("Messages Sent") == "0" and can1.get("Error Interrupts") == "0", "nothing sent, no errors")
    ioc.command("simNodeSend can1 sensor 7FF#R2 3")
    eventually(lambda: c.counters("can1").get("Discarded Messages") == "8", "remote requests discarded too")
    check(c.counters("can1").get("Last Discarded ID") == "0x7ff", "last discarded 0x7ff")
    eventually(lambda: int(c.counters("can0").get("Messages Received", "0")) >= 3,
               "can0: the PLC's periodic frames arrive")
    check(c.ioc.exit() == 0, "exit status 0")


def bus_control(c):
    """canBusStop, canBusRestart and canBusReset as in the embedded IOC."""
    ioc = c.boot()
    check("canBusStop: error" not in ioc.command("canBusStop can1"), "canBusStop can1")
    check(sim_control(ioc.command("simReport 1"))[1][1] == 0x1F, "stopped: reset request set (control 0x1f)")
    ioc.command("simNodeSend can1 sensor 124#01")
    # A controller in reset neither receives nor acknowledges: the sensor
    # keeps retrying its frame, which arrives only after the restart.
    eventually(lambda: node_errors(ioc.command("simReport 0"), "sensor") >= 8,
               "the sensor's frame goes unacknowledged")
    check(c.counters("can1").get("Messages Received") == "0", "nothing received while stopped")
    ioc.command("canBusRestart can1")
    check(sim_control(ioc.command("simReport 1"))[1][1] == 0x1E, "restarted (control 0x1e)")
    eventually(lambda: c.counters("can1").get("Messages Received") == "1", "the held frame arrives after restart")
    ioc.command("simNodeSend can1 sensor 125#01 2")
    eventually(lambda: c.counters("can1").get("Messages Received") == "3", "and the next ones")
    ioc.command("canBusReset can1")
    can1 = c.counters("can1")
    check(all(can1.get(name) == "0" for name in ("Messages Sent", "Messages Received", "Message Overruns",
                                                 "Discarded Messages", "Error Interrupts", "Bus Off Events")),
          "canBusReset: the six counters are 0")
    check("Last Discarded ID" not in can1, "no last discarded identifier line with none discarded")
    check(sim_control(ioc.command("simReport 1"))[1][1] == 0x1E, "reset ends running (control 0x1e)")
    for command in ("canBusReset", "canBusStop", "canBusRestart"):
        check("%s: error %d (CAN: no such bus): no bus 'nobus'; the buses are can0, can1\n" % (
              command, CAN_ERR_NO_BUS) in ioc.command("%s nobus" % command),
              "%s of an unknown bus: canErrNoBus, and the buses there are" % command)
    check(c.ioc.exit() == 0, "exit status 0")


def bus_off(c):
    """A forced bus-off: counted, reported from interrupt context, and the
    controller back on the bus; silenced by canSilenceErrors."""
    ioc = c.boot()
    ioc.command("simBusOff 0 1")
    ioc.wait_err(lambda e: "t810ISR: CANbus off event\n" in e, "bus-off reported")
    ioc.wait_err(lambda e: "t810ISR: CANbus OK\n" in e.split("t810ISR: CANbus off event\n", 1)[1],
                 "recovery reported after it")
    check(c.counters("can1").get("Bus Off Events") == "1", "one bus-off event counted")
    eventually(lambda: sim_modules(ioc.command("simReport 1"))[1] == ("enabled", 0x1E, 0x0C),
               "controller running again, error and bus status clear (status 0x0c)")
    # 0x126 has no handler: its arrival shows as the last discarded one.
    # (The count of frames received is no measure here: when the bus has
    # recovered before the bus-off's callback reaches a record, the record
    # processes as usual and its remote request is answered.)
    ioc.command("simNodeSend can1 sensor 126#01")
    eventually(lambda: c.counters("can1").get("Last Discarded ID") == "0x126", "a frame received after recovery")
    ioc.command("var canSilenceErrors 1")
    ioc.command("simBusOff 0 1")
    eventually(lambda: c.counters("can1").get("Bus Off Events") == "2", "silenced: bus-off still counted")
    eventually(lambda: sim_modules(ioc.command("simReport 1"))[1] == ("enabled", 0x1E, 0x0C),
               "silently back on the bus (status 0x0c)")
    ioc.command("var canSilenceErrors 0")
    ioc.command("simBusOff 0 1")
    # Messages are printed in order: the third event's message comes after
    # any the silenced second could have left.
    ioc.wait_err(lambda e: e.count("t810ISR: CANbus off event\n") == 2 and e.count("t810ISR: CANbus OK\n") == 2,
                 "third event reported")
    check(c.counters("can1").get("Bus Off Events") == "3", "three counted")
    check(c.ioc.exit() == 0, "exit status 0")


def exit_hook(c):
    """Exit runs t810Shutdown through the exit hook. The simulation's
    report at exit, registered before iocInit, runs after the driver's
    hook and shows what it left: controllers in reset, slot interrupts
    disabled."""
    ioc = c.boot(before_init=["simReportAtExit 1"])
    check(sim_control(ioc.command("simReport 1")) == {0: ("enabled", 0x1E), 1: ("enabled", 0x1E)},
          "running before exit")
    mark = len(ioc.out)
    check(ioc.exit() == 0, "exit status 0")
    after = ioc.out[mark:]
    check(sim_control(after) == {0: ("disabled", 0x01), 1: ("disabled", 0x01)},
          "after the exit hooks: both controllers in reset (control 0x1), interrupts disabled")


def channel_access(c):
    """The real IOC serves the demo's records over Channel Access on the
    loopback interface; caget, caput and camonitor reach them."""
    c.boot()
    # from the second reading on, only the count changes
    eventually(lambda: c.ca.caget("-t", "demo:count")[1].strip() not in ("", "0"), "caget demo:count: counting")
    updates = c.ca.monitor("demo:count", 3)
    values = [counter_value(line) for line in updates if line.startswith("demo:count ")]
    check(len(values) == 3 and values[0] < values[1] < values[2],
          "camonitor sees the PLC's counter count, a request a second: %s" % values)
    status, out = c.ca.caput("demo:setpoint", "2.5")
    check(status == 0 and re.search(r"New : demo:setpoint\s+2.5", out), "caput demo:setpoint 2.5")
    status, out = c.ca.caget("-t", "demo:setpoint.RVAL")
    check(status == 0 and out.strip() == "102", "caget demo:setpoint.RVAL gives 102 (2.5 % of 4095)")
    status, out = c.ca.tool("caget", "-w", "1", "demo:nosuch")
    check(status != 0, "caget of a record that is not there fails")
    check(c.ioc.exit() == 0, "exit status 0")


def demo(c):
    """The demo as shipped: examples/demo/st.cmd, the start-up script for
    the CMake build's canDemo (its definitions named by CANDEMO_DBD), then
    the tour demo.cmd at the prompt."""
    folder = os.path.join(c.o.top, "examples", "demo")
    ioc = c.start(cwd=folder, args=["st.cmd"], env={"CANDEMO_DBD": c.program.dbd})
    ioc.wait_out("CANbus receive task started", "receive thread started")
    ioc.wait_err(lambda e: "iocRun: All initialization complete" in e, "iocInit complete")
    check("Error" not in ioc.err, "every record initialised")
    tour = ioc.command("< demo.cmd", deadline=120)
    # dbgf shows a double to 6 significant digits on 3.14, to 12 on 7.0
    temperature = "50.0244" if framework.SERIES < 7 else "50.0244200244"
    for text, what in ((field_answer("DOUBLE", temperature), "the temperature read by remote request"),
                       (field_answer("DOUBLE", "12.375"), "the flow the PLC sends"),
                       (field_answer("STRING", '"Auto"'), "the PLC's mode from its status byte"),
                       (field_answer("STRING", '"SENSOR"'), "the sensor's name behind its selector byte"),
                       (field_answer("STRING", '"INVALID"'), "the bus-off's invalid severity")):
        check(text in squeezed(tour), "demo.cmd: %s" % what)
    for text, what in (("  301#06CC\n  302#01\n  303#20\n  304#0004\n", "the PLC received the four outputs"),
                       ("Callbacks registered: \n\t    0x181  0x182  0x190  0x201  0x301  0x302  0x303  0x304  \n",
                        "t810Report 2 lists can0's identifiers"),
                       ("    pca82c200 Chip Status:\n\tBus Status             : Bus-On\n", "t810Report 3"),
                       ("STAT: COMM", "the bus-off's alarm on a can1 record")):
        check(text in tour, "demo.cmd: %s" % what)
    check(re.search(r"'can1' .*\n(\t.*\n)*\tBus Off Events      :     1\n", tour),
          "demo.cmd: the bus-off counted on can1")
    check(len(re.findall(r"^\(\d+\.\d{6}\) can0 (?:190#41460000|201#21) R$", tour, re.M)) == 4 and
          "canDump can0: 4 frames written, 0 dropped\n" in tour, "demo.cmd: canDump shows four of the PLC's frames")
    check(re.search(r"\n  304#0004\n(  .*\n)*  305#C0FFEE\n", tour), "demo.cmd: the PLC received canSend's frame")
    check(re.search(r"\tBUS_LOAD           :       0\.\d\d %\n", tour) and
          re.search(r"dbgf demo:can0Load %s\d+" % re.escape(field_answer("DOUBLE", "0.")), squeezed(tour)),
          "demo.cmd: canStats and the load record")
    status, out = c.ca.caget("demo:temperature")
    check(status == 0 and "50.0244" in out, "caget demo:temperature: %s" % out.strip())
    check(ioc.exit() == 0, "exit status 0")


def records(c):
    """One record of every kind read and written end to end with caget
    and caput, the PLC and the sensor answering or receiving."""
    ioc = c.boot()
    inputs = (("demo:temperature", "50.0244", "ai, two bytes by remote request every second"),
              ("demo:flow", "12.375", "ai, an IEEE single the PLC sends"),
              ("demo:running", "Running", "bi, bit 0 of the status byte"),
              ("demo:plcMode", "Auto", "mbbi, bits 4 and 5"),
              ("demo:plcStatus", "33", "mbbiDirect, the whole byte"),
              ("demo:can0BusOff", "Bus on", "bi of the controller's status"))
    for pv, value, what in inputs:
        eventually(lambda: c.ca.caget("-t", pv) == (0, value + "\n"), "caget %s gives %s: %s" % (pv, value, what))
    for pv, value, what in (("demo:sensorName", "SENSOR", "stringin behind the selector byte 01"),
                            ("demo:humidity", "54.902", "ai, one byte"),
                            ("demo:sensorFault", "OK", "bi, bit 7")):
        status, _ = c.ca.caput(pv + ".PROC", "1")
        check(status == 0, "caput %s.PROC 1: a remote request" % pv)
        eventually(lambda: c.ca.caget("-t", pv) == (0, value + "\n"), "caget %s gives %s: %s" % (pv, value, what))
    outputs = (("demo:setpoint", "42.5", "301#06CC", "ao, 42.5 % as 1740 of 4095"),
               ("demo:valve", "Open", "302#01", "bo, bit 0"),
               ("demo:mode", "Remote", "303#30", "mbbo, bits 4 and 5"),
               ("demo:outputs.B3", "1", "304#0008", "mbboDirect, bit 3 of byte 1"))
    for pv, value, frame, what in outputs:
        status, out = c.ca.caput(pv, value)
        check(status == 0 and re.search(r"New : %s\s+%s" % (re.escape(pv), re.escape(value)), out),
              "caput %s %s" % (pv, value))
        eventually(lambda: "  %s\n" % frame in ioc.command("simNodeShow can0 plc"),
                   "the PLC received %s: %s" % (frame, what))
    check(c.ca.caget("-t", "demo:outputs") == (0, "8\n"), "caget demo:outputs gives 8")
    check(c.ioc.exit() == 0, "exit status 0")


def io_intr(c):
    """An I/O Intr input follows the frames a node sends, seen by
    camonitor."""
    ioc = c.boot()
    eventually(lambda: c.ca.caget("-t", "demo:flow") == (0, "12.375\n"), "demo:flow holds the PLC's frame")
    ioc.command("simNodeStop can0 plc")
    monitor = c.ca.camonitor("demo:flow")
    monitor.wait(lambda lines: any(" 12.375" in line for line in lines), "camonitor: the value it has")
    for value, frame in (("1", "190#3F800000"), ("2.5", "190#40200000"), ("-3", "190#C0400000")):
        ioc.command("simNodeSend can0 plc %s" % frame)
        monitor.wait(lambda lines: lines and lines[-1].split()[-1] == value,
                     "camonitor: %s after the PLC sent %s" % (value, frame))
    monitor.stop()
    check(len(monitor.lines) == 4, "one update per frame: %s" % monitor.lines)
    check(c.ioc.exit() == 0, "exit status 0")


def alarms(c):
    """A remote request nobody answers and a bus-off, seen by the clients
    as alarms of invalid severity."""
    timeout_db = os.path.join(c.o.top, "test", "real", "timeout.db")
    ioc = c.boot(before_init=['dbLoadRecords "%s"' % timeout_db])
    status, _ = c.ca.caput("real:noReply.PROC", "1")
    check(status == 0, "caput real:noReply.PROC 1: a request on can1 nobody answers")
    eventually(lambda: c.ca.caget("-a", "real:noReply")[1].split()[-3:] == ["7", "TIMEOUT", "INVALID"],
               "caget -a: VAL unchanged (7), TIMEOUT, INVALID")
    ioc.command("dbpf demo:humidity.PROC 1")
    eventually(lambda: c.ca.caget("-t", "demo:humidity") == (0, "54.902\n"), "demo:humidity read")
    monitor = c.ca.camonitor("demo:humidity")
    monitor.wait(lambda lines: len(lines) == 1, "camonitor: the value it has, no alarm")
    check(monitor.lines[0].split()[-1] == "54.902", "no alarm shown: %s" % monitor.lines[0])
    ioc.command("simBusOff 0 1")
    monitor.wait(lambda lines: lines[-1].split()[-3:] == ["54.902", "COMM", "INVALID"],
                 "camonitor: can1's bus-off as COMM, INVALID, value kept")
    monitor.stop()
    for pv in ("demo:sensorName", "demo:sensorFault", "real:noReply"):
        eventually(lambda: c.ca.caget("-a", pv)[1].split()[-2:] == ["COMM", "INVALID"],
                   "caget -a %s: COMM INVALID" % pv)
    eventually(lambda: c.ca.caget("-t", "demo:temperature") == (0, "50.0244\n"), "demo:temperature read")
    status, out = c.ca.caget("-a", "demo:temperature")
    check(out.split()[-1] == "50.0244", "can0's records have no alarm: %s" % out.strip())
    check(c.ioc.exit() == 0, "exit status 0")


# The messages init_record gives each record of test/ioc/badLinks.db, and
# the line before each that says what is wrong in its link.
ADDRESS_FORM = "; the form: bus[/ms]:identifier[.offset] parameter"
BAD_LINKS = (("bad:ai", "devAiCan (init_record) bad CAN address", "no bus 'nobus' (buses: can0, can1)"),
             ("bad:ao", "devAoCan (init_record) bad CAN address",
              "no blank and parameter after the identifier '0x181'"),
             ("bad:bi", "devBiCan (init_record) bad CAN address", "bit number 8 (the parameter) is not 0 to 7"),
             ("bad:bo", "devBoCan (init_record) bad CAN address", "time-out '100x' is not a number of milliseconds"),
             ("bad:mbbi", "devMbbiCan (init_record) bad CAN address", "offset 8 is not 0 to 7 (a byte of the frame)"),
             ("bad:mbbo", "devMbboCan (init_record) bad CAN address", "shift -1 (the parameter) is not 0 to 7"),
             ("bad:mbbiD", "devMbbiDirectCan (init_record) bad CAN address",
              "no '/' or ':' after the bus name in '0x181 0' (a name starts at a letter or digit: ':' before it"
              " is skipped)" + ADDRESS_FORM),
             ("bad:mbboD", "devMbboDirectCan (init_record) bad CAN address",
              "no bus 'CAN0' (buses: can0, can1; names are case-sensitive: 'can0')"),
             ("bad:si", "devSiCan (init_record) bad CAN address",
              "no '/' or ':' after the bus name in 'can0 0x181 0'" + ADDRESS_FORM),
             ("bad:status", "devBiTip810: Bad INP field type or value",
              "state 'bus_off' is not one of BUS_OFF BUS_ERROR DATA_OVERRUN RECEIVING RECEIVED SENDING SENT"
              " OK_TO_SEND (names are upper case: 'BUS_OFF')"))


def bad_links(c):
    """Records with links init_record rejects: its messages in the IOC's
    output, one per record, with the status's text, each after a line that
    says what is wrong in the link; the IOC runs on."""
    bad_db = os.path.join(c.o.top, "test", "ioc", "badLinks.db")
    ioc = c.boot(before_init=['dbLoadRecords "%s"' % bad_db])
    ioc.wait_err(lambda e: "iocRun: All initialization complete" in e, "iocInit complete")
    for record, message, problem in BAD_LINKS:
        status = "Illegal field value" if record == "bad:status" else "CAN: bad CAN address"
        error = record_error(status, record, message)
        line = "%s: %s: %s\n" % (message.split()[0].rstrip(":"), record, problem)
        check(error in ioc.err, "%s: '%s'" % (record, error.strip()))
        check(line in ioc.err and ioc.err.index(line) < ioc.err.index(error),
              "%s: '%s' before its record error" % (record, line.strip()))
    check(c.ioc.exit() == 0, "exit status 0")


# The kinds' message names by record type, for test/sweep/badLinks.db.
KIND_TABLES = {"ai": "devAiCan", "ao": "devAoCan", "bi": "devBiCan", "bo": "devBoCan", "mbbi": "devMbbiCan",
               "mbbo": "devMbboCan", "mbbiDirect": "devMbbiDirectCan", "mbboDirect": "devMbboDirectCan",
               "stringin": "devSiCan"}


def bad_link_sweep(c):
    """The malformed link texts of every kind that the sweep tests load
    (test/sweep/badLinks.db): each <type>:bad<n> and status:bad<n> record
    is refused with its kind's message, as the framework prints a record
    error (an identifier beyond 11 bits among them: the driver takes no
    handler for it); any other record of the file initialises; the demo's
    records work on."""
    bad_db = os.path.join(c.o.top, "test", "sweep", "badLinks.db")
    with open(bad_db) as f:
        placed = re.findall(r'record\((\w+), "([^"]+)"\)', f.read())
    check(len(placed) > 100, "badLinks.db read")
    ioc = c.boot(before_init=['dbLoadRecords "%s"' % bad_db])
    ioc.wait_err(lambda e: "iocRun: All initialization complete" in e, "iocInit complete")
    for kind, record in placed:
        if record.startswith("status:bad"):
            message = record_error("Illegal field value", record, "devBiTip810: Bad INP field type or value")
        elif ":bad" in record:
            message = record_error("CAN: bad CAN address", record,
                                   "%s (init_record) bad CAN address" % KIND_TABLES[kind])
        else:
            check("PV: %s " % record not in ioc.err, "%s initialises" % record)
            continue
        check(message in ioc.err, "%s: '%s'" % (record, message.strip()))
    eventually(lambda: c.ca.caget("-t", "demo:temperature") == (0, "50.0244\n"), "demo:temperature read")
    check(c.ioc.exit() == 0, "exit status 0")


# The driver's and the simulator's commands, with their arguments' names
# as help prints them, that have a usage text for 7.0's `help <command>`.
HELPED = (("t810Create", "busName carrier slot intVector busRate"), ("t810Report", "interest"),
          ("canBusReset", "busName"), ("canBusStop", "busName"), ("canBusRestart", "busName"),
          ("canSend", "busName frame"), ("canDump", "busName filters count file"), ("canDumpStop", "busName"),
          ("canStats", "busName"), ("canServe", "port address mode clients"),
          ("simMode", "mode scale"), ("simCarrier", "slots"), ("simModule", "carrier slot bus kbit/s"),
          ("simOtherModule", "carrier slot manufacturer model"), ("simBus", "bus kbit/s"), ("simNode", "bus node"),
          ("simNodeAnswer", "bus node id data"), ("simNodeCounter", "bus node id length"),
          ("simNodeSend", "bus node frame count 'period ms'"), ("simNodeStop", "bus node"),
          ("simNodeAck", "bus node on"), ("simNodeShow", "bus node"), ("simNodeKeep", "bus node count"),
          ("simBitErrors", "bus count"), ("simBusOff", "carrier slot"), ("simOverrun", "carrier slot"),
          ("simWakeUp", "bus"), ("simTrace", "bus file"), ("simReplay", "bus file interface"),
          ("simReport", "level"), ("simReportAtExit", "level"),
          ("simUpdateBench", "buses node 'first id' ids 'records per id' rounds dset window"))


def words(synopsis):
    """A synopsis's words, a quoted name as one, optional ones unbracketed."""
    return [w.strip("'") for w in re.findall(r"'[^']*'|[^\s\[\]]+", synopsis)]


def help_texts(c):
    """`help` lists every command of the driver and the simulator, and
    `help <command>` starts with its synopsis. On 7.0 the usage text
    follows: its first line names the command and its arguments in order
    (brackets mark those it may go without), and an example line runs the
    command with no more arguments than it takes. 3.14 has no usage texts:
    there the synopsis is all."""
    ioc = c.boot(init=False)
    listed = ioc.command("help").split()
    for command, _ in HELPED:
        check(command in listed, "help lists %s" % command)
    for command, arguments in HELPED:
        text = ioc.command("help %s" % command)
        synopsis = help_synopsis(command, arguments)
        check(text.startswith(synopsis), "help %s: %r" % (command, synopsis))
        if framework.SERIES < 7:
            check(text == synopsis, "help %s: the synopsis alone" % command)
            continue
        usage = text[len(synopsis):]
        check(usage.startswith("\n") and len(usage.splitlines()) >= 3,
              "help %s: an empty line, then the usage text" % command)
        lines = usage[1:].splitlines()
        check(words(lines[0]) == [command] + words(arguments),
              "help %s: the usage names the command and its arguments: %r" % (command, lines[0]))
        examples = [line.split("Example: ", 1)[1] for line in lines if line.lstrip().startswith("Example: ")]
        check(examples, "help %s: an example line" % command)
        for example in examples:
            given = shlex.split(example.replace(",", " "))
            check(given[0] == command and 1 < len(given) <= 1 + len(words(arguments)),
                  "help %s: the example %r runs it with its arguments" % (command, example))
    check(c.ioc.exit() == 0, "exit status 0")


CASES = {"registration": registration, "help": help_texts, "startup": startup, "receive": receive, "busControl": bus_control,
         "busOff": bus_off, "exit": exit_hook, "channelAccess": channel_access, "demo": demo, "records": records,
         "ioIntr": io_intr, "alarms": alarms, "badLinks": bad_links,
         "badLinkSweep": bad_link_sweep}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("case", choices=sorted(CASES))
    parser.add_argument("--top", required=True)
    parser.add_argument("--ioc", required=True)
    parser.add_argument("--dbd", required=True)
    parser.add_argument("--tools", required=True)
    parser.add_argument("--emulator", default="")
    parser.add_argument("--patience", type=float, default=1.0)
    parser.add_argument("--series", type=int, default=3, help="the framework's release: 3 (3.14) or 7 (7.0)")
    options = parser.parse_args()
    set_patience(options.patience)
    set_series(options.series)
    processes = Processes()
    case = None
    try:
        case = Case(options, processes)
        CASES[options.case](case)
        print("%s: passed" % options.case)
        return 0
    except TestFailure as failure:
        print("FAILED: %s" % failure)
        if case and case.ioc:
            print(case.ioc.tail())
        return 1
    finally:
        processes.end_all()


if __name__ == "__main__":
    sys.exit(main())
