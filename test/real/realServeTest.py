#!/usr/bin/env python3
"""The network server (canServe) in the real IOC: the build's canDemo on
the simulated crate, reached over the loopback interface by python-can's
socketcand client (Debian's python3-can 4.1) and by a plain socket that
speaks the protocol by hand.

    realServeTest.py <case> --top <source tree> --ioc <canDemo> --dbd <canDemo.dbd>
                     --tools <folder of the CA tools> [--emulator "..."] [--patience <factor>]

Cases: pythonCan, demoScript, readOnly, slowClient, refusals, modes, stopAndExit.
Exit status 0 when every check of the case holds.
"""
import argparse
import os
import re
import socket
import subprocess
import sys
import tempfile
import time

import can

import ioc as framework
from ioc import Processes, TestFailure, check, eventually, free_port, patient, set_patience, set_series
from realIocTest import Case

SERVE_DB = os.path.join(os.path.dirname(os.path.abspath(__file__)), "serve.db")


class Raw:
    """A client speaking the protocol by hand: what it sent, the messages
    it read, and whether the server closed the connection."""

    def __init__(self, port, rcvbuf=None):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if rcvbuf:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        self.sock.connect(("127.0.0.1", port))
        self.sock.settimeout(0.1)
        self.buffer = ""
        self.messages = []
        self.closed = False

    def send(self, text):
        self.sock.sendall(text.encode() if isinstance(text, str) else text)

    def pump(self):
        try:
            data = self.sock.recv(65536)
        except socket.timeout:
            return
        except ConnectionResetError:
            data = b""
        if not data:
            self.closed = True
            return
        self.buffer += data.decode("ascii")
        for inside in re.findall(r"<([^<>]*)>", self.buffer):
            self.messages.append(inside.strip())
        self.buffer = self.buffer[self.buffer.rfind(">") + 1:] if ">" in self.buffer else self.buffer

    def wait(self, predicate, what, deadline=None):
        until = time.monotonic() + patient(deadline)
        while not predicate(self):
            if time.monotonic() > until:
                raise TestFailure("not within %.0f s: %s (read %r)" % (patient(deadline), what, self.messages[-8:]))
            if self.closed:
                if predicate(self):
                    break
                raise TestFailure("connection closed before: %s (read %r)" % (what, self.messages[-8:]))
            self.pump()
        print("ok: %s" % what)

    def reply(self, text, what):
        """Sends text and waits for one more message; returns it."""
        count = len(self.messages)
        self.send(text)
        self.wait(lambda r: len(r.messages) > count, what)
        return self.messages[count]

    def wait_closed(self, what):
        self.wait(lambda r: r.closed, what)

    def close(self):
        self.sock.close()


def serve(c, *arguments):
    port = free_port()
    line = "canServe %d %s" % (port, " ".join(arguments))
    text = c.ioc.command(line.strip())
    check(text.startswith("canServe: serving can0, can1 on 127.0.0.1:%d" % port), "%s: %r" % (line, text))
    return port


def stats(c):
    return c.ioc.command("canServeStats")


def figure(text, pattern):
    found = re.search(pattern, text)
    if not found:
        raise TestFailure("no %r in %r" % (pattern, text))
    return int(found.group(1))


def node_received(c, bus, node):
    return figure(c.ioc.command("simNodeShow %s %s" % (bus, node)), r"node \S+: (\d+) frames received")


def python_bus(port, channel):
    return can.Bus(interface="socketcand", host="127.0.0.1", port=port, channel=channel)


def receive(bus, count, keep, deadline=None):
    """The next count messages that keep(message) passes."""
    got = []
    until = time.monotonic() + patient(deadline)
    while len(got) < count and time.monotonic() < until:
        message = bus.recv(0.2)
        if message is not None and keep(message):
            got.append(message)
    return got


def python_can(c):
    """python-can's socketcand client reads a simulated bus through the
    server: every frame a node sends, in order, with its data and a time
    stamp; its bus.send reaches a node, a remote request too, and the
    node's reply comes back."""
    c.boot()
    port = serve(c, '""', "rw")
    bus = python_bus(port, "can1")
    try:
        frames = [(0x300 + i, bytes((i, 255 - i))[: i % 3]) for i in range(100)]
        with tempfile.NamedTemporaryFile("w", suffix=".log", delete=False) as log:
            for i, (ident, data) in enumerate(frames):
                log.write("(%d.%06d) can1 %03X#%s\n" % (1000 + i // 100, (i % 100) * 1000, ident, data.hex().upper()))
        before = time.time()
        c.ioc.command("simReplay can1 %s" % log.name)
        got = receive(bus, len(frames), lambda m: 0x300 <= m.arbitration_id < 0x400)
        after = time.time()
        os.unlink(log.name)
        check([(m.arbitration_id, bytes(m.data)) for m in got] == frames,
              "the 100 replayed frames, in order, with their data (%d read)" % len(got))
        stamps = [m.timestamp for m in got]
        check(stamps == sorted(stamps) and before - 1 <= stamps[0] and stamps[-1] <= after + 1,
              "their time stamps rise and are the IOC's clock")

        bus.send(can.Message(arbitration_id=0x305, data=[1, 2, 3], is_extended_id=False))
        eventually(lambda: "305#010203" in c.ioc.command("simNodeShow can1 sensor"),
                   "bus.send's frame reached the sensor")
        bus.send(can.Message(arbitration_id=0x285, is_remote_frame=True, dlc=1, is_extended_id=False))
        answer = receive(bus, 1, lambda m: m.arbitration_id == 0x285)
        check(answer and bytes(answer[0].data) == b"\x8c",
              "a remote request through bus.send reached the sensor, and its answer came back")
        check("285#R1" in c.ioc.command("simNodeShow can1 sensor"), "the sensor saw the request 285#R1")
        text = stats(c)
        check(figure(text, r"(\d+) commands refused") == 0, "nothing refused: %r" % text)
    finally:
        bus.shutdown()
    check(c.ioc.exit() == 0, "exit status 0")


def read_only(c):
    """By default the server is read-only and on the loopback address:
    python-can's bus.send and a hand-written send are refused with an
    error message, cyclic jobs too, and nothing reaches the bus."""
    c.boot()
    port = serve(c)
    text = stats(c)
    check(("canServe on 127.0.0.1:%d, read-only" % port) in text, "the defaults: 127.0.0.1, read-only")
    received = node_received(c, "can1", "sensor")
    bus = python_bus(port, "can1")
    raw = Raw(port)
    try:
        bus.send(can.Message(arbitration_id=0x305, data=[1, 2, 3], is_extended_id=False))
        raw.wait(lambda r: r.messages == ["hi"], "greeted")
        check(raw.reply("< open can1 >", "open") == "ok", "can1 opened")
        for command, what in (("< send 306 1 7 >", "send refused"), ("< add 0 100000 307 1 7 >", "add refused")):
            answer = raw.reply(command, what)
            check(answer.startswith("error") and "read-only" in answer and "nothing was sent" in answer,
                  "%s: %r" % (what, answer))
        text = eventually(lambda: (lambda t: t if "3 sends read-only" in t else None)(stats(c)),
                          "canServeStats counts the three refused sends")
        check(figure(text, r"commands refused: (\d+)") == 3, "three commands refused: %r" % text)
        # a marker from the IOC's shell: once it is at the node, a refused
        # frame that had gone out before it would be there too
        c.ioc.command("canSend can1 3FF#")
        eventually(lambda: node_received(c, "can1", "sensor") >= received + 1, "the marker reached the sensor")
        check(node_received(c, "can1", "sensor") == received + 1, "no refused frame reached the bus")
    finally:
        bus.shutdown()
        raw.close()
    check(c.ioc.exit() == 0, "exit status 0")


def slow_client(c):
    """A client that opens raw mode and then reads nothing loses frames,
    counted for it; a client that reads gets every frame, the records of
    the bus process on every frame and the driver loses none."""
    flood = 8000
    c.boot(before_init=['dbLoadRecords "%s", "P=serve:"' % SERVE_DB])
    port = serve(c)
    slow = Raw(port, rcvbuf=4096)
    bus = python_bus(port, "can0")
    try:
        slow.wait(lambda r: r.messages == ["hi"], "slow client greeted")
        check(slow.reply("< open can0 >", "open") == "ok", "slow client opened can0")
        check(slow.reply("< rawmode >", "rawmode") == "ok", "slow client in raw mode; it reads no more")
        eventually(lambda: "2 of 4 clients connected" in stats(c), "both clients connected")
        before = framework.report_counters(c.ioc.command("t810Report 1"))["can0"]
        c.ioc.command("simNodeSend can0 plc 123#0102030405060708 %d" % flood)
        got = receive(bus, flood, lambda m: m.arbitration_id == 0x123, deadline=120)
        check(len(got) == flood and all(bytes(m.data) == bytes(range(1, 9)) for m in got),
              "the reading client got all %d frames (%d)" % (flood, len(got)))
        eventually(lambda: c.ioc.command("dbgf serve:floodCount").split()[-1] == str(flood),
                   "the I/O Intr record processed on every one of the %d frames" % flood)
        after = framework.report_counters(c.ioc.command("t810Report 1"))["can0"]
        check(int(after["Message Overruns"]) == int(before["Message Overruns"]) and
              int(after["Messages Received"]) - int(before["Messages Received"]) >= flood and
              "receive queue overflow" not in c.ioc.err, "the driver lost no frame")
        text = stats(c)
        clients = re.findall(r"client \S+: can0 raw mode, (\d+) frames to it, (\d+) dropped", text)
        check(len(clients) == 2, "both clients listed: %r" % text)
        dropped = sorted(int(d) for _, d in clients)
        check(dropped[0] == 0 and dropped[1] > 0, "the slow client's drops counted, none of the reader's: %r" % clients)
        check(figure(text, r"(\d+) dropped \(a client's queue full\)") == dropped[1], "the server's total of drops")
        check("0 not reading its replies" in text, "a client that only stops reading frames is not closed")
    finally:
        bus.shutdown()
        slow.close()
    check(c.ioc.exit() == 0, "exit status 0")


REFUSALS = (
    # what is sent, after the greeting,  the error's text,  closed,  the canServeStats line
    ("< " + "x" * 200 + " >", "message longer than 128 bytes", True, "1 message too long"),
    (b"\x00\x01\xff binary", "not the socketcand protocol", True, "1 not the protocol"),
    ("< open can9 >", "no bus 'can9'", True, "1 unknown bus"),
    ("< open can0 can1 >", "open takes one bus name", False, None),
    ("< send 123 1 1 >", "no bus is open", False, None),
    ("< can0 B 500000 0 0 0 0 0 >", "set by t810Create", False, None),
    ("< hello >", "unknown command", False, None),
)


def refusals(c):
    """What the server refuses: a client beyond the maximum, an overlong
    message, bytes outside the protocol, an unknown bus (each closing the
    connection), and malformed or misplaced commands (the connection goes
    on); each counted."""
    c.boot()
    port = serve(c, '""', "ro", "2")
    first, second = Raw(port), Raw(port)
    for client in (first, second):
        client.wait(lambda r: r.messages == ["hi"], "a client within the maximum greeted")
    third = Raw(port)
    third.wait(lambda r: r.closed, "the third client closed")
    check(third.messages == ["error too many clients: at most 2"], "told why: %r" % third.messages)
    first.close()
    eventually(lambda: "1 of 2 clients connected" in stats(c), "a slot free again")
    for sent, reason, closes, line in REFUSALS:
        client = Raw(port)
        client.wait(lambda r: r.messages == ["hi"], "greeted")
        answer = client.reply(sent, "an answer to %r" % sent[:20])
        check(answer.startswith("error ") and reason in answer, "%r refused: %r" % (sent[:20], answer))
        if closes:
            client.wait_closed("the connection closed")
        else:
            check(client.reply("< echo >", "echo") == "echo", "the connection goes on")
        client.close()
        # the server sees the close at its next look: the slot is free then
        eventually(lambda: "1 of 2 clients connected" in stats(c), "its slot free again")
        if line:
            check(line in stats(c), "canServeStats: %s" % line)
    text = stats(c)
    check("1 refused (all 2 clients connected)" in text, "the refused client counted: %r" % text)
    check(figure(text, r"commands refused: (\d+)") == len(REFUSALS), "every refused command counted")
    second.close()
    check(c.ioc.exit() == 0, "exit status 0")


def modes(c):
    """BCM mode's subscriptions, content filters and cyclic jobs, control
    mode's statistics, and bus events in raw mode as error frames."""
    c.boot()
    port = serve(c, '""', "rw")
    raw = Raw(port)
    try:
        raw.wait(lambda r: r.messages == ["hi"], "greeted")
        check(raw.reply("< open can0 >", "open") == "ok", "can0 opened, in BCM mode")
        raw.send("< subscribe 0 0 190 >")
        raw.wait(lambda r: sum(m.startswith("frame 190 ") for m in r.messages) >= 3, "subscribed frames of 190")
        check(all(m.startswith("frame 190 ") for m in raw.messages[2:]), "only those: %r" % raw.messages[-4:])
        check(re.fullmatch(r"frame 190 \d+\.\d{6} 41460000", raw.messages[-1]), "the frame's form: %r" % raw.messages[-1])
        raw.send("< filter 0 0 201 1 ff >")
        raw.wait(lambda r: any(m.startswith("frame 201 ") for m in r.messages), "the filtered identifier's first frame")
        # the PLC sends 190 and its unchanged status 201 together every 100 ms
        flows = sum(m.startswith("frame 190 ") for m in raw.messages)
        raw.wait(lambda r: sum(m.startswith("frame 190 ") for m in r.messages) >= flows + 5, "five more periods")
        check(sum(m.startswith("frame 201 ") for m in raw.messages) == 1, "unchanged content not repeated")
        raw.send("< unsubscribe 190 >< unsubscribe 190 >")
        raw.wait(lambda r: "error no subscription of 190" in r.messages, "unsubscribed: a second time refused")
        sent = node_received(c, "can0", "plc")
        raw.send("< add 0 20000 305 2 a b >")
        eventually(lambda: node_received(c, "can0", "plc") >= sent + 5, "the cyclic job sends every 20 ms")
        raw.send("< delete 305 >")
        check(raw.reply("< echo >", "echo") == "echo", "delete taken")
        time.sleep(0.1)
        stopped = node_received(c, "can0", "plc")
        time.sleep(0.2)
        check(node_received(c, "can0", "plc") == stopped, "no cyclic frame after delete")

        check(raw.reply("< controlmode >", "controlmode") == "ok", "control mode")
        raw.send("< statistics 100 >")
        raw.wait(lambda r: sum(m.startswith("stat ") for m in r.messages) >= 2, "statistics every 100 ms")
        stat = [m for m in raw.messages if m.startswith("stat ")]
        first, last = ([int(x) for x in s.split()[1:]] for s in (stat[0], stat[-1]))
        check(len(first) == 4 and last[1] > first[1], "received packets grow: %r %r" % (stat[0], stat[-1]))

        check(raw.reply("< rawmode >", "rawmode") == "ok", "raw mode")
        c.ioc.command("simBusOff 0 0")
        raw.wait(lambda r: any(m.startswith("error 20000040 ") for m in r.messages), "bus-off as Linux's error frame")
    finally:
        raw.close()
    check(c.ioc.exit() == 0, "exit status 0")


def stop_and_exit(c):
    """Started before iocInit, the server serves once the IOC runs;
    canServeStop closes every connection and the port; the server starts
    again; the IOC's exit closes every connection too."""
    c.boot(init=False)
    port = serve(c)
    c.ioc.command("iocInit")
    clients = [Raw(port), Raw(port)]
    for client in clients:
        client.wait(lambda r: r.messages == ["hi"], "greeted")
    check(clients[1].reply("< open can0 >", "open") == "ok", "one client on can0")
    check(clients[1].reply("< rawmode >", "rawmode") == "ok", "in raw mode")
    clients[1].wait(lambda r: any(m.startswith("frame 190 ") for m in r.messages), "the PLC's frames")
    check(c.ioc.command("canServeStop").startswith("canServeStop: port %d closed" % port), "canServeStop")
    for client in clients:
        client.wait_closed("its connection closed")
    try:
        Raw(port)
        raise TestFailure("the port still takes connections")
    except ConnectionRefusedError:
        print("ok: the port is closed")
    check(c.ioc.command("canServeStats").startswith("canServeStats: no server runs"), "no server")
    port = serve(c)
    client = Raw(port)
    client.wait(lambda r: r.messages == ["hi"], "the server started again")
    check(c.ioc.exit() == 0, "exit status 0")
    client.wait_closed("the IOC's exit closed the connection")


def demo_script(c):
    """The README's example, examples/demo/readBus.py, against the demo's
    crate: it sends a frame to the PLC and prints the PLC's frames in
    candump's log form."""
    c.boot()
    port = serve(c, '""', "rw")
    script = os.path.join(c.o.top, "examples", "demo", "readBus.py")
    run = c.processes.start([sys.executable, script, "--port", str(port), "--count", "4", "--send", "305#C0FFEE",
                             "can0"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = run.communicate(timeout=patient())
    lines = out.decode().splitlines()
    check(run.returncode == 0 and len(lines) == 4, "readBus.py printed 4 frames: %r %r" % (lines, err[-300:]))
    check(all(re.fullmatch(r"\(\d+\.\d{6}\) can0 [0-9A-F]{3,8}#[0-9A-F]*", line) for line in lines),
          "in candump's log form: %r" % lines)
    check({"190#41460000", "201#21"} & {line.split()[-1] for line in lines}, "the PLC's frames among them")
    eventually(lambda: "305#C0FFEE" in c.ioc.command("simNodeShow can0 plc"), "its frame reached the PLC")
    check(c.ioc.exit() == 0, "exit status 0")


CASES = {"pythonCan": python_can, "demoScript": demo_script, "readOnly": read_only, "slowClient": slow_client, "refusals": refusals,
         "modes": modes, "stopAndExit": stop_and_exit}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("case", choices=sorted(CASES))
    parser.add_argument("--top", required=True)
    parser.add_argument("--ioc", required=True)
    parser.add_argument("--dbd", required=True)
    parser.add_argument("--tools", required=True)
    parser.add_argument("--emulator", default="")
    parser.add_argument("--patience", type=float, default=1.0)
    parser.add_argument("--series", type=int, default=3)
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
