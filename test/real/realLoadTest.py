#!/usr/bin/env python3
"""The real IOC under load: canDemo with 1,000 CAN records on 4 buses,
4 camonitor clients on all of them, caput loops on the outputs and a fault
injector in the IOC's shell, for about 30 s.

    realLoadTest.py --ioc <canDemo> --dbd <canDemo.dbd> --tools <CA tools' folder>
                    [--emulator "<command running canDemo>"] [--patience <factor>]
                    [--seconds 30] [--counters 50] [--outputs 50]

The defaults are the full load. A slower IOC may run a smaller one, fewer
counters (4 records each) and outputs per bus, with the same checks: a
bus-off's COMM alarm reaches the records that the callback processes
before the bus has recovered (3 ms at 500 kbit/s), so every record of a
bus shows it only when the callback gets through them all in that time.

It fails when a client sees a disconnect, when a monitor misses an update
the IOC posted that the server did not count as replaced, or sees one
twice, when a record misses a frame outside a fault, when an output's
frame does not reach its node, or when the IOC's resident size grows after
the first second. Exit status 0 when all hold.

What Channel Access promises, and so what is checked: a subscription
whose client falls behind may have a queued event replaced by the next
one (both releases, by design), and the server counts each replacement
("discarded by replacement" in dbel's report); where value queueing is
off for a field (7.0, mbbo's VAL among others: dbel says "queueing
disabled"), an event while one is queued is folded into it. So the
monitors of such a record may see different subsets of its updates, each
in order and each ending with the same last one; every update posted is
either seen or counted as replaced. On 7.0 the IOC runs with
dbThreadRealtimeLock 0: as root with real-time priority 7.0 otherwise
locks all its memory (mlockall), and each new CA client's server threads'
stacks become resident at once, which is the framework's, not a leak.
"""
import argparse
import os
import re
import shutil
import sys
import tempfile
import threading
import time

from ioc import (ChannelAccess, FileMonitor, Ioc, Processes, Program, TestFailure, check, eventually, memory,
                 report_counters, set_patience, set_series)

# Bus name and kbit/s; the slot is the position.
BUSES = (("can0", 500), ("can1", 250), ("can2", 125), ("can3", 500))
COUNTERS = 50        # counter identifiers per bus, four inputs on each
OUTPUTS = (("ao", 20), ("bo", 10), ("mbbo", 10), ("mbboDirect", 10))   # per bus


def size(counters, outputs):
    """Counters per bus, and outputs per bus: two fifths of them ao, a
    fifth each of the other kinds."""
    global COUNTERS, OUTPUTS
    fifth = max(1, outputs // 5)
    COUNTERS = counters
    OUTPUTS = (("ao", max(1, outputs - 3 * fifth)), ("bo", fifth), ("mbbo", fifth), ("mbboDirect", fifth))

MONITORS = 4

# The rate. The poller asks for each counter every 250 ms, so every input
# gets one event per 250 ms, and every client 4 a second for each of the
# 800 inputs, 3,200 in all (plus one per record and bus event, and the
# outputs' few). The CA server replaces a queued event only when the same
# subscription already has one waiting and its queue (128 entries for 32
# subscriptions) is nearly full, or the client asked for flow control: at
# one event per subscription per 250 ms, with a bus-off adding one, a
# client that reads at all never comes near either, and the loopback
# socket buffers take seconds of its traffic besides (a camonitor stopped
# for 22 s of a trial run lost nothing). So a correct system loses none.
# On the wire: a request and its two-byte answer are about 120 bits, 200
# pairs a second are 24 kbit/s, a fifth of the slowest bus (125 kbit/s).
PERIOD_MS = 250

# Faults: one every 0.75 s, the buses in turn, each bus every 3 s through
# the kinds below; first a round of every kind within the first second, so
# that what a kind allocates on first use is in the first memory sample.
FAULT_INTERVAL = 0.75
WARMUP_INTERVAL = 0.05
HOLD = 0.2           # a node's acknowledge off, a bus stopped, for this long
# A gap or repeat in a counter is excused by a fault on its bus whose
# window, widened by these, overlaps the two updates around it (the
# IOC's time stamps and ours read the same clock): bus-off recovery and
# the COMM processings it starts take a few ms on a loaded machine.
BEFORE, AFTER = 0.05, 0.5

# Memory. The first sample comes 1 s into the run, the last after the
# calm; the resident size may not grow beyond TOLERANCE_KB over the first
# sample. After the first second the IOC receives about 4 x 400 x 29 =
# 46,000 frames (requests and answers) and processes 4 x 200 x 4 x 29 =
# 93,000 inputs: a leak of the smallest block malloc hands out (32 bytes)
# per frame is 1.4 MB, 6 bytes per frame in a growing buffer 280 kB, and
# 3 bytes per processing 280 kB, all beyond it. Smaller leaks per caput
# (about 2,700 in the run: 100 bytes each) or per fault (40 faults: 6 kB
# each) would pass unseen. The tolerance covers page-granular noise
# (resident growth seen: 0 to 52 kB): pages of a malloc arena or a thread
# stack first touched by the CA server's threads for the short-lived caput
# clients. The virtual size is printed, not checked: a new client thread
# may get a new malloc arena, 64 MB of address space at once.
TOLERANCE_KB = 256
# Under a sanitizer the resident size is mostly the sanitizer's own (shadow
# memory, ASan's quarantine of freed blocks, TSan's access history) and
# grows with the run whatever the IOC does: it is printed, not checked
# (--no-memory-check); ASan's leak check at exit (the exit status) stays.

COUNTER_DB = """\
# One counter identifier: a two-byte counter the node answers with, one
# up per request. The ai posts on every processing (MDEL -1), which its
# forward link counts in the calc record; the others take the low byte.
record(ai, "$(B):c$(N):ai") {
    field(DTYP, "CAN")
    field(SCAN, "I/O Intr")
    field(INP, "@$(B):$(ID) 65536")
    field(MDEL, "-1")
    field(FLNK, "$(B):c$(N):posts")
}
record(calc, "$(B):c$(N):posts") {
    field(CALC, "VAL+1")
}
record(bi, "$(B):c$(N):bi") {
    field(DTYP, "CAN")
    field(SCAN, "I/O Intr")
    field(INP, "@$(B):$(ID).1 0")
}
record(mbbi, "$(B):c$(N):mbbi") {
    field(DTYP, "CAN")
    field(SCAN, "I/O Intr")
    field(INP, "@$(B):$(ID).1 0")
    field(NOBT, "2")
}
record(mbbiDirect, "$(B):c$(N):mbbiDirect") {
    field(DTYP, "CAN")
    field(SCAN, "I/O Intr")
    field(INP, "@$(B):$(ID).1 0")
    field(NOBT, "8")
}
"""

OUTPUT_DB = {
    "ao": """\
record(ao, "$(B):o$(N):ao") {
    field(DTYP, "CAN")
    field(OUT, "@$(B)/100:$(ID) 4096")
    field(MDEL, "-1")
    field(FLNK, "$(B):o$(N):posts")
}
record(calc, "$(B):o$(N):posts") {
    field(CALC, "VAL+1")
}
""",
    "bo": """\
record(bo, "$(B):o$(N):bo") {
    field(DTYP, "CAN")
    field(OUT, "@$(B)/100:$(ID) 0")
}
""",
    "mbbo": """\
record(mbbo, "$(B):o$(N):mbbo") {
    field(DTYP, "CAN")
    field(OUT, "@$(B)/100:$(ID) 4")
    field(NOBT, "2")
}
""",
    "mbboDirect": """\
record(mbboDirect, "$(B):o$(N):mbboDirect") {
    field(DTYP, "CAN")
    field(OUT, "@$(B)/100:$(ID).1 0")
    field(NOBT, "8")
}
""",
}


def counter_id(n):
    return 0x100 + n


def output_id(n):
    return 0x400 + n


def output_value(kind, cycle):
    """The value a caput loop writes in a cycle: different from the last
    cycle's, so that every record posts; and its frame."""
    if kind == "ao":
        value = cycle % 4000
        return str(value), "%04X" % value
    if kind == "bo":
        return str(cycle % 2), "%02X" % (cycle % 2)
    if kind == "mbbo":
        return str(cycle % 4), "%02X" % ((cycle % 4) << 4)
    return str(cycle % 256), "00%02X" % (cycle % 256)


def outputs_of(bus):
    """[(record, kind, identifier)] of a bus's outputs."""
    found = []
    for kind, count in OUTPUTS:
        for _ in range(count):
            n = len(found)
            found.append(("%s:o%d:%s" % (bus, n, kind), kind, output_id(n)))
    return found


def write_database(folder):
    """The templates and the substitutions that load them for every
    counter and output of every bus."""
    with open(os.path.join(folder, "counter.db"), "w") as f:
        f.write(COUNTER_DB)
    for kind, text in OUTPUT_DB.items():
        with open(os.path.join(folder, "%s.db" % kind), "w") as f:
            f.write(text)
    path = os.path.join(folder, "load.substitutions")
    with open(path, "w") as f:
        f.write('file "%s" {\n    pattern {B, N, ID}\n' % os.path.join(folder, "counter.db"))
        for bus, _ in BUSES:
            for n in range(COUNTERS):
                f.write("    {%s, %d, 0x%x}\n" % (bus, n, counter_id(n)))
        f.write("}\n")
        for kind, _ in OUTPUTS:
            f.write('file "%s" {\n    pattern {B, N, ID}\n' % os.path.join(folder, "%s.db" % kind))
            for bus, _ in BUSES:
                for record, of, identifier in outputs_of(bus):
                    if of == kind:
                        f.write("    {%s, %s, 0x%x}\n" % (bus, record.split(":")[1][1:], identifier))
            f.write("}\n")
    return path


def crate_commands():
    """One carrier, a TIP810 per bus; on each bus a node answering the
    counters and receiving the outputs, and a poller that will ask."""
    lines = ["simMode real", "simCarrier 4"]
    for slot, (bus, kbit) in enumerate(BUSES):
        lines += ["simModule 0 %d %s %d" % (slot, bus, kbit), "simNode %s plc" % bus, "simNode %s poller" % bus]
        # each node keeps its last 64 frames: a record of all would grow
        # the IOC's process by 12 bytes a frame
        lines += ["simNodeKeep %s plc 64" % bus, "simNodeKeep %s poller 64" % bus]
        lines += ["simNodeCounter %s plc 0x%x 2" % (bus, counter_id(n)) for n in range(COUNTERS)]
        lines.append('t810Create "%s", 0, %d, 0x%x, %d' % (bus, slot, 0x60 + slot, kbit))
    return lines


def all_records():
    records = []
    for bus, _ in BUSES:
        for n in range(COUNTERS):
            records += ["%s:c%d:%s" % (bus, n, kind) for kind in ("ai", "bi", "mbbi", "mbbiDirect")]
        records += [record for record, _, _ in outputs_of(bus)]
    return records


def counted_records():
    """{record that posts on every processing: its counting record}."""
    counted = {}
    for bus, _ in BUSES:
        for n in range(COUNTERS):
            counted["%s:c%d:ai" % (bus, n)] = "%s:c%d:posts" % (bus, n)
        for record, kind, _ in outputs_of(bus):
            if kind == "ao":
                counted[record] = record.rsplit(":", 1)[0] + ":posts"
    return counted


# name, time stamp (<undefined> before the first processing), value, and
# alarm status and severity when there is an alarm
UPDATE = re.compile(r"^(?P<pv>\S+)\s+(?P<time><undefined>|\S+ \S+)\s+(?P<value>\S+)"
                    r"(?:\s+(?P<stat>\S+)\s+(?P<sevr>\S+))?\s*$")


def epoch(stamp):
    """camonitor's time stamp (local time, microseconds) as seconds."""
    whole, _, fraction = stamp.partition(".")
    return time.mktime(time.strptime(whole, "%Y-%m-%d %H:%M:%S")) + float("0." + fraction)


def updates_by_record(lines):
    """{record: [line]} and the lines that are not updates: a disconnect
    is "<name> <time> *** disconnected", followed by the client library's
    "CA.Client.Exception" block ("Virtual circuit disconnect")."""
    updates, bad = {}, []
    for line in lines:
        found = UPDATE.match(line)
        if not found or "***" in line:
            bad.append(line)
        else:
            updates.setdefault(found.group("pv"), []).append(line)
    return updates, bad


class Faults:
    """The fault injector: each fault through the IOC's shell, its window
    on the wall clock kept for the counters' check."""

    KINDS = ("busOff", "bitErrors", "noAck", "reset", "stopRestart", "restart")

    def __init__(self, ioc):
        self.ioc = ioc
        self.windows = {bus: [] for bus, _ in BUSES}
        self.count = {kind: 0 for kind in self.KINDS}

    def shell(self, line):
        said = [text for text in self.ioc.command(line).splitlines() if text.strip()]
        if said:
            raise TestFailure("fault '%s': %s" % (line, " ".join(said)))

    def inject(self, slot, kind):
        bus = BUSES[slot][0]
        start = time.time()
        if kind == "busOff":
            # Simulated time nearly stands still while the bus is off, so
            # that the bus-off callback reaches all the bus's records
            # before the controller recovers (128 x 11 bits: 3 ms at
            # 500 kbit/s), however busy the machine; the other buses wait
            # with it, losing nothing.
            self.shell("simMode scaled 1e-6")
            self.shell("simBusOff 0 %d" % slot)
            time.sleep(HOLD)
            self.shell("simMode real")
        elif kind == "bitErrors":
            self.shell("simBitErrors %s 20" % bus)
        elif kind == "noAck":
            self.shell("simNodeAck %s plc 0" % bus)
            time.sleep(HOLD)
            self.shell("simNodeAck %s plc 1" % bus)
        elif kind == "reset":
            self.shell("canBusReset %s" % bus)
        elif kind == "stopRestart":
            self.shell("canBusStop %s" % bus)
            time.sleep(HOLD)
            self.shell("canBusRestart %s" % bus)
        else:
            self.shell("canBusRestart %s" % bus)
        self.windows[bus].append((start - BEFORE, time.time() + AFTER))
        self.count[kind] += 1

    def run(self, until):
        for i, kind in enumerate(self.KINDS):
            self.inject(i % len(BUSES), kind)
            time.sleep(WARMUP_INTERVAL)
        i = 0
        while time.time() + FAULT_INTERVAL < until:
            time.sleep(FAULT_INTERVAL)
            self.inject(i % len(BUSES), self.KINDS[(i // len(BUSES)) % len(self.KINDS)])
            i += 1

    def excused(self, bus, t1, t2):
        return any(start <= t2 and t1 <= end for start, end in self.windows[bus])


class PutLoop(threading.Thread):
    """caput on a bus's outputs in turn until told to stop."""

    def __init__(self, ca, bus):
        super().__init__(daemon=True)
        self.ca, self.bus = ca, bus
        self.stopping = threading.Event()
        self.puts = 0
        self.failures = []

    def run(self):
        outputs = outputs_of(self.bus)
        cycle = 1
        while not self.stopping.is_set():
            for record, kind, _ in outputs:
                if self.stopping.is_set():
                    break
                value, _ = output_value(kind, cycle)
                status, out = self.ca.caput(record, value)
                self.puts += 1
                if status != 0 or "New : %s" % record not in out:
                    self.failures.append("caput %s %s: %s" % (record, value, out.strip()))
            cycle += 1


def running(ioc):
    """True while the IOC runs; a failure once it has ended (a sanitizer
    ends it at its first report), so that no wait runs to its deadline."""
    if ioc.process.poll() is not None:
        raise TestFailure("the IOC ended (status %s)" % ioc.process.returncode)
    return True


def caget_values(ca, pvs):
    status, out = ca.caget("-t", *pvs)
    values = out.split()
    if status != 0 or len(values) != len(pvs):
        raise TestFailure("caget of %d counting records: %s" % (len(pvs), out[-500:]))
    return [float(v) for v in values]


def clock(t):
    return time.strftime("%H:%M:%S", time.localtime(t)) + ("%.3f" % (t % 1))[1:]


def subscription_losses(ioc, pv):
    """What the server's dbel says of the record's subscriptions: the
    events replaced in all of them, and whether value queueing is off."""
    said = ioc.command("dbel %s 3" % pv)
    replaced = sum(int(n) for n in re.findall(r"discarded by replacement=(\d+)", said))
    return replaced, "queueing disabled" in said


def stamp_order(line):
    """An update's place in time: camonitor's time stamp, which sorts as
    text, "<undefined>" (a record not yet processed) before any."""
    stamp = UPDATE.match(line).group("time")
    return "" if stamp == "<undefined>" else stamp


def merged(monitors_updates, pv):
    """Every update of the record that any monitor saw, in time order."""
    seen = {line for by in monitors_updates for line in by.get(pv, [])}
    return sorted(seen, key=lambda line: (stamp_order(line), line))


def consistent_subsets(monitors_updates, pv):
    """Each monitor's updates of the record are in time order, and all end
    with the same last update."""
    lists = [by.get(pv, []) for by in monitors_updates]
    if not all(lists):
        return False
    ordered = all([stamp_order(l) for l in lst] == sorted(stamp_order(l) for l in lst) for lst in lists)
    return ordered and len({lst[-1] for lst in lists}) == 1


def check_counters(updates, faults, bus_of):
    """Each ai's frame values (updates without an alarm) count up by one;
    a gap (frames the IOC did not get) or a repeat (a bus event's
    processing without a new frame) only within a fault's window on its
    bus. [(record, complaint)], frames missed, gaps and repeats excused."""
    complaints, missed, excused = [], 0, {"gaps": 0, "repeats": 0}
    for record, lines in updates.items():
        if not record.endswith(":ai") or ":c" not in record:
            continue
        frames = []
        for line in lines[1:]:
            found = UPDATE.match(line)
            if not found.group("stat"):
                frames.append((epoch(found.group("time")), int(float(found.group("value")))))
        for (t1, v1), (t2, v2) in zip(frames, frames[1:]):
            if v2 == v1 + 1:
                continue
            if v2 < v1:
                complaints.append((record, "went back from %d to %d" % (v1, v2)))
            elif faults.excused(bus_of(record), t1, t2):
                excused["gaps" if v2 > v1 else "repeats"] += 1
                missed += v2 - v1 - 1 if v2 > v1 else 0
            else:
                complaints.append((record, "%d to %d between %s and %s, no fault then" % (v1, v2, clock(t1),
                                                                                         clock(t2))))
    return complaints, missed, excused


def sim_sent(report, bus, node):
    """What the node sent, from simReport 0."""
    section = report.split("bus %s" % bus, 1)[-1]
    found = re.search(r"node %s: sent (\d+)" % node, section)
    return int(found.group(1)) if found else -1


def run(options, processes, folder, state):
    ca = ChannelAccess(processes, options.tools)
    program = Program(options.ioc, options.dbd, options.emulator)
    ioc = state["ioc"] = Ioc(processes, program, ca.env, folder)
    substitutions = write_database(folder)
    ioc.command('dbLoadDatabase "%s"' % program.dbd)
    ioc.command("canDemo_registerRecordDeviceDriver pdbbase")
    for line in crate_commands():
        ioc.command(line)
    records = all_records()
    counted = counted_records()
    loaded = ioc.command('dbLoadTemplate "%s"' % substitutions)
    check("rror" not in loaded, "dbLoadTemplate: the %d CAN records and their counting records" % len(records))
    listed = set(line for line in ioc.command("dbl").splitlines() if line.strip())
    check(listed == set(records) | set(counted.values()),
          "dbl: the %d CAN records on %d buses and the %d counting records, no other" %
          (len(records), len(BUSES), len(counted)))
    if options.series >= 7:
        ioc.command("var dbThreadRealtimeLock 0")
    ioc.command("iocInit")
    ioc.wait_err(lambda e: "iocRun: All initialization complete" in e, "iocInit complete")
    check("rror" not in ioc.err, "every record initialised")

    monitors = [FileMonitor(ca, records, os.path.join(folder, "monitor%d.txt" % i), ["-n"])
                for i in range(MONITORS)]
    for i, monitor in enumerate(monitors):
        monitor.wait(lambda lines: running(ioc) and updates_by_record(lines)[0].keys() == set(records),
                     "camonitor %d: a first update of each record" % i)
    counters = [counted[r] for r in sorted(counted)]
    before = caget_values(ca, counters)

    # ---- the run ----
    start = time.time()
    until = start + options.seconds
    for bus, _ in BUSES:
        for n in range(COUNTERS):
            ioc.command("simNodeSend %s poller %X#R2 0 %d" % (bus, counter_id(n), PERIOD_MS))
    loops = [PutLoop(ca, bus) for bus, _ in BUSES]
    for loop in loops:
        loop.start()
    samples = []

    def sample(when):
        samples.append((when, memory(ioc.process.pid, program)))

    sampler_stop = threading.Event()

    def sampler():
        if not sampler_stop.wait(1.0):
            sample("1 s")
            while not sampler_stop.wait(5.0):
                sample("%.0f s" % (time.time() - start))

    sampling = threading.Thread(target=sampler, daemon=True)
    sampling.start()
    faults = Faults(ioc)
    faults.run(until)
    remaining = until - time.time()
    if remaining > 0:
        time.sleep(remaining)  # the run's own duration
    sampler_stop.set()
    sampling.join()
    sample("end of run")
    for loop in loops:
        loop.stopping.set()
    for bus, _ in BUSES:
        ioc.command("simNodeStop %s poller" % bus)
    for loop in loops:
        loop.join(120)

    # ---- the calm: the monitors catch up with what the IOC posted ----
    def posted_and_seen():
        running(ioc)
        after = caget_values(ca, counters)
        seen = [updates_by_record(m.lines())[0] for m in monitors]
        wrong = []
        for pv, b, a in zip(sorted(counted), before, after):
            posted = a - b
            counts = [len(by.get(pv, [])) - 1 for by in seen]
            more = [i for i, n in enumerate(counts) if n > posted]
            for i in more:
                wrong.append("%s: camonitor %d saw %d, the IOC posted %d" % (pv, i, counts[i], posted))
            short = sum(posted - n for n in counts if n <= posted)
            if short and not more:
                replaced, _ = subscription_losses(ioc, pv)
                if replaced != short:
                    wrong.append("%s: the monitors saw %s of %d posted; the server replaced %d, not %d" %
                                 (pv, counts, posted, replaced, short))
        posted_and_seen.last = (after, seen, wrong)
        return not wrong

    try:
        eventually(posted_and_seen, "every monitor saw each update of each ai and ao that the IOC posted, "
                   "or the server counted it as replaced")
    except TestFailure:
        print("\n".join(posted_and_seen.last[2][:20]))
        raise
    after, seen, _ = posted_and_seen.last
    sample("after the calm")
    report = ioc.command("simReport 0")
    t810 = ioc.command("t810Report 1")

    # ---- verdicts ----
    all_lines = [m.lines() for m in monitors]
    for i, lines in enumerate(all_lines):
        bad = updates_by_record(lines)[1]
        check(not bad, "camonitor %d: no disconnect or error line (%d lines)%s" %
              (i, len(lines), ": " + "; ".join(bad[:5]) if bad else ""))
    by = [updates_by_record(lines)[0] for lines in all_lines]
    differ, lossy = [], 0
    for pv in records:
        if all(b.get(pv) == by[0].get(pv) for b in by[1:]):
            continue
        replaced, unqueued = subscription_losses(ioc, pv)
        if (replaced or unqueued) and consistent_subsets(by, pv):
            lossy += 1
        else:
            differ.append(pv)
    check(not differ, "the %d monitors saw the same updates of every record, time stamps and alarms included, "
          "or (%d records whose events the server replaced or does not queue) each a subset in order with "
          "the same last update%s" % (MONITORS, lossy, ": not of " + ", ".join(differ[:10]) if differ else ""))
    silent = [pv for pv in records if len(by[0].get(pv, [])) < 2]
    check(not silent, "every record posted during the run%s" % (": not " + ", ".join(silent[:10]) if silent else ""))
    per_monitor = [sum(len(v) for v in b.values()) for b in by]
    posts = int(sum(a - b for a, b in zip(after, before)))
    print("updates per monitor: %s (of them %d counted ai and ao posts)" % (per_monitor, posts))

    # the counters on what any monitor saw: an update replaced in one
    # client's queue is seen by the others
    union = {pv: merged(by, pv) for pv in records}
    complaints, missed, excused = check_counters(union, faults, lambda pv: pv.split(":")[0])
    check(not complaints, "the counters count up by one outside the faults (within them %d gaps, %d frames "
          "missed, and %d repeats)%s" % (excused["gaps"], missed, excused["repeats"],
                                         ": %d times: " % len(complaints) +
                                         "; ".join("%s %s" % c for c in complaints[:10]) if complaints else ""))
    for bus, _ in BUSES:
        alarmed = [pv for pv, lines in union.items() if pv.startswith(bus + ":") and
                   any(UPDATE.match(line).group("stat") == "COMM" for line in lines[1:])]
        on_bus = [pv for pv in records if pv.startswith(bus + ":")]
        check(len(alarmed) == len(on_bus), "%s: the bus-offs seen as COMM alarms on all of its %d records (%d)" %
              (bus, len(on_bus), len(alarmed)))
    print("faults injected: %s" % ", ".join("%s %d" % kv for kv in faults.count.items()))
    for bus, _ in BUSES:
        print("%s: poller sent %d, plc sent %d; driver since its last reset: %s" % (
            bus, sim_sent(report, bus, "poller"), sim_sent(report, bus, "plc"),
            ", ".join("%s %s" % kv for kv in report_counters(t810).get(bus, {}).items())))
    print("".join(line for line in t810.splitlines(True) if "Receive queue" in line), end="")

    puts = sum(loop.puts for loop in loops)
    failures = [f for loop in loops for f in loop.failures]
    check(not failures, "%d caputs, all done%s" % (puts, ": " + "; ".join(failures[:5]) if failures else ""))
    for bus, _ in BUSES:
        last = {}
        for record, kind, identifier in outputs_of(bus):
            last.setdefault(kind, (record, identifier))
        for kind, (record, identifier) in last.items():
            value, data = output_value(kind, 9999)
            if kind == "mbboDirect":
                # An mbboDirect whose last processing ended in an INVALID
                # alarm (a bus-off late in the run) reloads VAL from its
                # bits B0-B15 at the next one (the framework's record
                # support): a first put clears the alarm.
                ca.caput(record, value)
            status, out = ca.caput(record, value)
            check(status == 0, "caput %s %s after the run" % (record, value))
            frame = "  %X#%s\n" % (identifier, data)
            eventually(lambda: frame in ioc.command("simNodeShow %s plc" % bus),
                       "the plc on %s received %s" % (bus, frame.strip()))

    for when, sizes in samples:
        print("memory at %s: VmRSS %d kB, VmSize %d kB" % (when, sizes["VmRSS"], sizes["VmSize"]))
    first = samples[0][1]["VmRSS"]
    grown = max(s["VmRSS"] for _, s in samples) - first
    if options.memory_check:
        check(grown <= TOLERANCE_KB, "resident size grew %d kB after the first second (tolerance %d kB)" %
              (grown, TOLERANCE_KB))
    else:
        print("resident size grew %d kB after the first second: not checked under a sanitizer" % grown)
    for monitor in monitors:
        monitor.stop()
    check(ioc.exit() == 0, "exit status 0")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--ioc", required=True)
    parser.add_argument("--dbd", required=True)
    parser.add_argument("--tools", required=True)
    parser.add_argument("--emulator", default="")
    parser.add_argument("--patience", type=float, default=1.0)
    parser.add_argument("--series", type=int, default=3, help="the framework's release: 3 (3.14) or 7 (7.0)")
    parser.add_argument("--seconds", type=float, default=30.0)
    parser.add_argument("--counters", type=int, default=COUNTERS, help="counter identifiers per bus")
    parser.add_argument("--outputs", type=int, default=sum(n for _, n in OUTPUTS), help="outputs per bus")
    parser.add_argument("--no-memory-check", dest="memory_check", action="store_false",
                        help="print the resident size, do not check it (a sanitized IOC)")
    options = parser.parse_args()
    set_patience(options.patience)
    set_series(options.series)
    size(options.counters, options.outputs)
    processes = Processes()
    # in the working folder (ctest's is the build's test/real), kept when
    # the test fails
    folder = tempfile.mkdtemp(prefix="realLoad.", dir=os.getcwd())
    passed = False
    state = {}
    try:
        run(options, processes, folder, state)
        print("load: passed")
        passed = True
        return 0
    except TestFailure as failure:
        print("FAILED: %s (files in %s)" % (failure, folder))
        if "ioc" in state:
            print(state["ioc"].tail())
        return 1
    finally:
        processes.end_all()
        if passed:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
