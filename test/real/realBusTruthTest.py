#!/usr/bin/env python3
"""What a bus is doing, told in the real IOC: the build's canDemo on the
simulated crate, driven through its shell, with can-utils' log2asc and
python-can reading its dumps.

    realBusTruthTest.py <case> --top <source tree> --ioc <canDemo> --dbd <canDemo.dbd>
                        --tools <folder of the CA tools> [--emulator ...] [--patience <factor>]

Cases: lateCreate, stoppedBus, state, dumpEvents, canSendForms, writeFailures, linkChecks.
Exit status 0 when every check of the case holds.
"""
import os
import re
import subprocess
import sys
import tempfile

from ioc import TestFailure, check, eventually, record_error
import realIocTest

T810_ERR_BUS_STOPPED = (810 << 16) | 6
T810_ERR_STARTED = (810 << 16) | 7
CAN_ERR_NO_BUS = (811 << 16) | 3
STATE_NOTE = "(no error counters, no error-passive flag: the controller has neither)"
# can-utils' error flag and classes (linux/can/error.h)
ERR_FLAG, ERR_CRTL, ERR_BUSOFF, ERR_RESTARTED = 0x20000000, 0x04, 0x40, 0x100
DUMP_LINE = re.compile(r"^\((\d+)\.(\d{6})\) (\S+) (\S+) ([RT])$")


def state_line(bus, state):
    return "  '%s' : Bus rate" % bus, "\tSTATE              : %s %s\n" % (state, STATE_NOTE)


def stats_state(ioc, bus):
    found = re.search(r"^\tSTATE +: (\S+) ", ioc.command("canStats %s" % bus), re.M)
    return found.group(1) if found else None


def late_create(c):
    """t810Create after iocInit is refused, says why, and makes no bus."""
    ioc = c.boot(before_init=["simModule 0 2 can2 250"])
    said = ioc.command('t810Create "can2", 0, 2, 0x62, 250')
    check(said == "t810Create: error %d (TIP810: the driver has started (iocInit): too late to configure a bus): "
          "bus 'can2' could never be started: the driver starts the buses at iocInit, which has run; configure "
          "every bus before iocInit\n" % T810_ERR_STARTED, "t810Create after iocInit refused: %r" % said)
    check("'can2'" not in ioc.command("t810Report 0"), "no bus can2 made")
    check(ioc.command("canSend can2 123#00").startswith("canSend: error %d" % CAN_ERR_NO_BUS),
          "canSend finds no bus can2")
    check(c.ioc.exit() == 0, "exit status 0")


def stopped_bus(c):
    """A stopped bus is called stopped: its own status at canSend, the
    communication alarm on its records (inputs and outputs, remote reads
    and I/O Intr alike), STATE 'stopped' at once; all recover at restart."""
    ioc = c.boot()
    eventually(lambda: c.ca.caget("-t", "demo:can1State") == (0, "error-active\n"), "can1 error-active")
    ioc.command("dbpf demo:humidity.PROC 1")
    eventually(lambda: c.ca.caget("-t", "demo:humidity") == (0, "54.902\n"), "demo:humidity read")
    check(ioc.command("canBusStop can1") == "", "canBusStop can1")
    check(c.ca.caget("-t", "demo:can1State") == (0, "stopped\n"), "demo:can1State reads stopped at once")
    check(stats_state(ioc, "can1") == "stopped", "canStats can1: STATE stopped")
    check(ioc.command("canSend can1 123#00") ==
          "canSend: error %d (TIP810: bus stopped): bus 'can1' did not take 123#00\n" % T810_ERR_BUS_STOPPED,
          "canSend on the stopped bus: 'bus stopped'")
    ioc.command("dbpf demo:humidity.PROC 1")
    eventually(lambda: c.ca.caget("-a", "demo:humidity")[1].split()[-2:] == ["COMM", "INVALID"],
               "a remote read on the stopped bus: COMM INVALID, not TIMEOUT")
    eventually(lambda: c.ca.caget("-a", "demo:sensorFault")[1].split()[-2:] == ["COMM", "INVALID"],
               "every can1 record processed with COMM at the stop")
    check(c.ca.caget("-a", "demo:temperature")[1].split()[-2:] != ["COMM", "INVALID"], "can0's records untouched")
    check(ioc.command("canBusRestart can1") == "", "canBusRestart can1")
    check(c.ca.caget("-t", "demo:can1State") == (0, "error-active\n"), "demo:can1State error-active again")
    ioc.command("dbpf demo:humidity.PROC 1")
    eventually(lambda: c.ca.caget("-a", "demo:humidity")[1].split()[-1] == "54.902", "humidity read, no alarm")
    check(c.ioc.exit() == 0, "exit status 0")


def state(c):
    """The controller's state in canStats and the STATE mbbi: error-warning
    while no node acknowledges, bus-off counted, and back."""
    ioc = c.boot()
    check(stats_state(ioc, "can1") == "error-active", "canStats can1: error-active")
    stats = ioc.command("canStats can1")
    check(STATE_NOTE in stats and "BUS_OFF_EVENTS     :          0" in stats, "the note and the bus-off count")
    monitor = c.ca.camonitor("demo:can1State")
    monitor.wait(lambda lines: len(lines) >= 1, "camonitor demo:can1State")
    ioc.command("simNodeAck can1 sensor 0")
    ioc.command("canSend can1 555#01")
    monitor.wait(lambda lines: "error-warning" in lines[-1] and "MINOR" in lines[-1],
                 "camonitor: error-warning, MINOR, while nobody acknowledges")
    check(stats_state(ioc, "can1") == "error-warning", "canStats can1: error-warning")
    ioc.command("simNodeAck can1 sensor 1")
    ioc.command("simBusOff 0 1")
    ioc.wait_err(lambda e: "t810ISR: CANbus OK\n" in e.split("t810ISR: CANbus off event\n", 1)[-1]
                 and "t810ISR: CANbus off event\n" in e, "bus-off and recovery")
    eventually(lambda: stats_state(ioc, "can1") == "error-active", "back to error-active after the bus-off")
    check("BUS_OFF_EVENTS     :          1" in ioc.command("canStats can1"), "canStats: one bus-off")
    monitor.wait(lambda lines: "error-active" in lines[-1], "camonitor: error-active again")
    monitor.stop()
    check(stats_state(ioc, "can0") == "error-active", "can0 untouched")
    check(c.ioc.exit() == 0, "exit status 0")


def received_by(ioc, node):
    """How many frames the can1 node has received."""
    found = re.search(r"node %s: (\d+) frames received" % node, ioc.command("simNodeShow can1 %s" % node))
    return int(found.group(1)) if found else -1


def python_with_can():
    """An interpreter that has python-can (Debian's python3-can), or None."""
    for python in (sys.executable, "/usr/bin/python3"):
        if python and subprocess.run([python, "-c", "import can"], capture_output=True).returncode == 0:
            return python
    return None


PYTHON_READER = r"""
import sys, can
for m in can.CanutilsLogReader(sys.argv[1]):
    kind = "E" if m.is_error_frame or (m.is_extended_id and m.arbitration_id in (0x4, 0x40, 0x100)) else "F"
    data = bytes(m.data or b"").hex().upper()
    print(kind, "%X" % m.arbitration_id, "R" if m.is_rx else "T", "r" if m.is_remote_frame else "d", m.dlc, data)
"""


def dump_lines(path):
    with open(path) as f:
        lines = f.read().splitlines()
    parsed = [DUMP_LINE.match(line) for line in lines]
    check(all(parsed), "every dump line is a candump log line with its mark: %r" %
          [l for l, p in zip(lines, parsed) if not p])
    return [(p.group(4), p.group(5)) for p in parsed]


def dump_events(c):
    """A dump across a forced bus-off, a spell with no node acknowledging
    and an overrun: error frames as can-utils writes them, the IOC's frames
    marked T, received ones R; log2asc and python-can read it, simReplay
    replays it, and every data line goes out again through canSend."""
    ioc = c.boot()
    work = tempfile.mkdtemp(prefix="busTruth")
    path = os.path.join(work, "can1.log")
    check(ioc.command('canDump can1 "" 0 %s' % path).startswith("canDump can1: frames to"), "canDump can1 to a file")
    def dumped(text):
        with open(path) as f:
            return text in f.read()
    ioc.command("simNodeSend can1 sensor 123#0102")
    ioc.command("canSend can1 124#R4")
    eventually(lambda: dumped(" 123#0102 R\n") and dumped(" 124#R4 T\n"), "the first frames in the dump")
    ioc.command("simBusOff 0 1")
    ioc.wait_err(lambda e: "t810ISR: CANbus OK\n" in e, "bus-off and recovery")
    ioc.command("simNodeAck can1 sensor 0")
    held = received_by(ioc, "sensor")
    ioc.command("canSend can1 555#0102")
    eventually(lambda: stats_state(ioc, "can1") == "error-warning", "error-warning while nobody acknowledges")
    ioc.command("simNodeAck can1 sensor 1")
    # the held frame goes out (555#0102, or a record's request that took the
    # transmitter first) before the overrun's restart could cut it off
    eventually(lambda: received_by(ioc, "sensor") > held, "the held frame sent at last")
    ioc.command("simOverrun 0 1")
    eventually(lambda: "MESSAGE_OVERRUNS   :          1" in ioc.command("canStats can1"), "the overrun counted")
    ioc.command("simNodeSend can1 sensor 7FF#")
    eventually(lambda: dumped(" 7FF# R\n"), "the sensor's last frame in the dump")
    said = ioc.command("canDumpStop can1")
    check(re.search(r"canDump can1: \d+ frames written to '%s', 0 dropped\n" % re.escape(path), said), said)
    lines = dump_lines(path)
    frames = [(f, d) for f, d in lines if not f.startswith("2000")]
    errors = [(f, d) for f, d in lines if f.startswith("2000")]
    check(("123#0102", "R") in frames and ("124#R4", "T") in frames and ("7FF#", "R") in frames,
          "data frames with their marks: %r" % frames)
    classes = [int(f.split("#")[0], 16) for f, _ in errors]
    check(all(cls & ERR_FLAG for cls in classes) and all(d == "R" for _, d in errors), "error flag set: %r" % errors)
    want = ["%08X#%s" % (ERR_FLAG | ERR_BUSOFF, "00" * 8), "%08X#%s" % (ERR_FLAG | ERR_RESTARTED, "00" * 8),
            "%08X#000C%s" % (ERR_FLAG | ERR_CRTL, "00" * 6), "%08X#0001%s" % (ERR_FLAG | ERR_CRTL, "00" * 6)]
    texts = [f for f, _ in errors]
    at = [texts.index(w) if w in texts else -1 for w in want]
    check(-1 not in at and at == sorted(at), "bus-off, restarted, warning, overrun in order: %r" % texts)

    asc = subprocess.run(["log2asc", "-I", path, "can1"], capture_output=True, text=True)
    check(asc.returncode == 0, "log2asc reads the dump: %s" % asc.stderr)
    rows = [r.split() for r in asc.stdout.splitlines() if re.match(r"^\s+\d+\.\d+ 1 ", r)]
    check(len(rows) == len(lines), "log2asc: a row a line (%d of %d)" % (len(rows), len(lines)))
    check(sum(1 for r in rows if r[2] == "ErrorFrame") == len(errors), "log2asc: the error frames as ErrorFrame")
    check([r[3] for r in rows if r[2] != "ErrorFrame"] == ["Rx" if d == "R" else "Tx" for _, d in frames],
          "log2asc: Rx and Tx as marked")

    python = python_with_can()
    check(python is not None, "python-can is installed (Debian's python3-can)")
    read = subprocess.run([python, "-c", PYTHON_READER, path], capture_output=True, text=True)
    check(read.returncode == 0, "python-can reads the dump: %s" % read.stderr)
    messages = [m.split() for m in read.stdout.splitlines()]
    check(len(messages) == len(lines), "python-can: a message a line")
    check([m[0] for m in messages] == ["E" if f.startswith("2000") else "F" for f, _ in lines],
          "python-can: the error frames where they are")
    check([m[2] for m in messages if m[0] == "F"] == [d for _, d in frames], "python-can: is_rx as marked")

    replay = ioc.command("simReplay can0 %s can1" % path)
    check(replay == "simReplay: %d frames, 0 lines skipped\n" % len(frames), "simReplay: %r" % replay)
    resend = [f for f, _ in frames]
    for frame in resend:
        check(ioc.command("canSend can0 %s" % frame) == "", "canSend can0 %s" % frame)
    eventually(lambda: all(f in ioc.command("simNodeShow can0 plc") for f in resend),
               "the PLC received every data line again")

    # candump's error mask: only the bus-off passes, and no frame but 7FF
    masked = os.path.join(work, "masked.log")
    ioc.command('canDump can1 "7FF:7FF,#40" 0 %s' % masked)
    ioc.command("simBusOff 0 1")
    eventually(lambda: "BUS_OFF_EVENTS     :          2" in ioc.command("canStats can1"), "second bus-off")
    eventually(lambda: stats_state(ioc, "can1") == "error-active", "back from it")
    ioc.command("simNodeSend can1 sensor 123#01")
    ioc.command("simNodeSend can1 sensor 7FF#02")
    eventually(lambda: "7FF#02" in open(masked).read(), "7FF#02 in the masked dump")
    ioc.command("canDumpStop can1")
    check([f for f, _ in dump_lines(masked)] == ["%08X#%s" % (ERR_FLAG | ERR_BUSOFF, "00" * 8), "7FF#02"],
          "filter 7FF:7FF,#40: the bus-off and the frame alone: %r" % dump_lines(masked))
    check(c.ioc.exit() == 0, "exit status 0")


def can_send_forms(c):
    """canSend takes the raw length-code form canDump writes, and an unknown
    bus gets the list of buses."""
    ioc = c.boot()
    work = tempfile.mkdtemp(prefix="busTruth")
    path = os.path.join(work, "codes.log")
    ioc.command('canDump can0 "300:700" 0 %s' % path)
    sent = ["321#1122334455667788_C", "322#0102030405060708_9", "323#R8_F", "324#R8"]
    for frame in sent:
        check(ioc.command("canSend can0 %s" % frame) == "", "canSend can0 %s" % frame)
    eventually(lambda: all(f in ioc.command("simNodeShow can0 plc") for f in sent),
               "the PLC received them with their length codes")
    ioc.command("canDumpStop can0")
    check(dump_lines(path) == [(f, "T") for f in sent], "the dump writes them back as sent")
    check(ioc.command("canSend can0 321#11_C").startswith("canSend: '321#11_C' refused: a length code after '_'"),
          "a length code after fewer than 8 bytes refused")
    check(ioc.command("canSend can9 123#00") == "canSend: error %d (CAN: no such bus): no bus 'can9'; the buses "
          "are can0, can1\n" % CAN_ERR_NO_BUS, "an unknown bus: the buses listed")
    check(c.ioc.exit() == 0, "exit status 0")


def write_failures(c):
    """A dump or trace whose writes fail says so at once, once, with the
    file and the reason, counts as written only what reached the file and
    the rest as lost; simNodeAnswer refuses signed data."""
    ioc = c.boot()
    check(ioc.command('canDump can1 "" 0 /dev/full') == "canDump can1: frames to '/dev/full' until canDumpStop "
          "can1\n", "canDump to /dev/full starts")
    ioc.command("simNodeSend can1 sensor 123#01 5")
    eventually(lambda: "MESSAGES_RECEIVED  :          5" in ioc.command("canStats can1"), "five frames in")
    eventually(lambda: "writing '/dev/full' failed" in ioc.out, "the failure said as it happens")
    said = ioc.command("canDumpStop can1")
    check(ioc.out.count("canDump can1: writing '/dev/full' failed: No space left on device; the frames from here on "
          "are lost\n") == 1, "said once, with the file and the reason")
    check(said == "canDump can1: 0 frames written to '/dev/full', 5 lost (the write failed: No space left on "
          "device), 0 dropped\n", "the total: nothing written, five lost: %r" % said)
    check(ioc.command("simTrace can1 /dev/full") == "", "simTrace to /dev/full")
    ioc.command("simNodeSend can1 sensor 123#01 3")
    eventually(lambda: "simTrace can1: writing '/dev/full' failed: No space left on device" in ioc.out,
               "simTrace says the failure")
    eventually(lambda: "MESSAGES_RECEIVED  :          8" in ioc.command("canStats can1"), "three more in")
    check(ioc.command('simTrace can1 ""') == "simTrace can1: 0 frames written to '/dev/full', 3 lost (the write "
          "failed: No space left on device)\n", "simTrace's total at its end")
    for data in ("-1", "-0", "+1", "0-"):
        check(ioc.command("simNodeAnswer can1 sensor 0x290 %s" % data) ==
              "simNodeAnswer: data must be 0 to 8 bytes of hex digit pairs\n", "simNodeAnswer refuses %s" % data)
    check(c.ioc.exit() == 0, "exit status 0")


LINK_DB = """record(ai, "chk:notNumber") { field(DTYP, "CAN") field(INP, "@can0:0x181 floaty") }
record(bi, "chk:bitWord") { field(DTYP, "CAN") field(INP, "@can0:0x201 zero") }
record(ai, "chk:trailing") { field(DTYP, "CAN") field(INP, "@can0:0x190 4096 junk") field(SCAN, "I/O Intr") }
record(ai, "chk:negative") { field(DTYP, "CAN") field(INP, "@can0/-5:0x181 4096") }
record(ai, "chk:saturated") { field(DTYP, "CAN") field(INP, "@can0:0x190 99999999999") field(SCAN, "I/O Intr") }
record(ai, "chk:float") { field(DTYP, "CAN") field(INP, "@can0:0x190 float") field(SCAN, "I/O Intr") }
"""


def link_checks(c):
    """Links that can never work as written are said at init: a parameter
    that is no number is refused, trailing text, a negative time-out and a
    saturated number are warned of and keep their meaning."""
    work = tempfile.mkdtemp(prefix="busTruth")
    db = os.path.join(work, "links.db")
    with open(db, "w") as f:
        f.write(LINK_DB)
    ioc = c.boot(before_init=['dbLoadRecords "%s"' % db])
    ioc.wait_err(lambda e: "iocRun: All initialization complete" in e, "iocInit complete")
    refused = (("chk:notNumber", "devAiCan", "parameter 'floaty' is not a number (nor float or double)"),
               ("chk:bitWord", "devBiCan", "parameter 'zero' is not a number"))
    for record, table, problem in refused:
        error = record_error("CAN: bad CAN address", record, "%s (init_record) bad CAN address" % table)
        line = "%s: %s: %s\n" % (table, record, problem)
        check(error in ioc.err and line in ioc.err and ioc.err.index(line) < ioc.err.index(error),
              "%s refused, saying '%s'" % (record, problem))
    warned = (("chk:trailing", "warning: 'junk' after the parameter is ignored"),
              ("chk:negative", "warning: time-out '-5' is negative: a request times out at once"),
              ("chk:saturated", "warning: parameter '99999999999' is beyond 32 bits, read as 2147483647"))
    for record, warning in warned:
        check("devAiCan: %s: %s\n" % (record, warning) in ioc.err, "%s: %s" % (record, warning))
        check("PV: %s " % record not in ioc.err, "%s initialises" % record)
    check("chk:float" not in ioc.err, "a good link says nothing")
    # the warned links keep their meaning: the trailing one reads its value
    eventually(lambda: c.ca.caget("-t", "chk:float")[0] == 0 and c.ca.caget("-t", "chk:float")[1] != "0\n",
               "chk:float follows the PLC's flow")
    eventually(lambda: c.ca.caget("-a", "chk:trailing")[1].split()[-1] not in ("UDF", "INVALID"),
               "chk:trailing reads 0x190 as before")
    check(c.ioc.exit() == 0, "exit status 0")


CASES = {"lateCreate": late_create, "stoppedBus": stopped_bus, "state": state, "dumpEvents": dump_events,
         "canSendForms": can_send_forms, "writeFailures": write_failures, "linkChecks": link_checks}

if __name__ == "__main__":
    realIocTest.CASES = CASES
    sys.exit(realIocTest.main())
