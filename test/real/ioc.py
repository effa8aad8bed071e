"""ioc.py: the demo IOC and the framework's Channel Access tools under a
test's control.

Every process a test starts is started through a Processes set, which
ends each by its process id when the test ends, passes or fails (also on
SIGTERM, SIGINT or SIGHUP); should the test driver itself be killed, the
kernel ends them too (parent-death signal). Channel Access stays on the
loopback interface: the clients search 127.0.0.1 only, beacons go to
127.0.0.1, and the server and repeater ports are free ports picked per
test, so tests neither collide nor leave the machine.

The IOC may run under an emulator (the cross-built canDemo under qemu) or
a sanitizer, either slower than a plain build: every deadline is
multiplied by the patience given to set_patience(); the sleeps that pace
a test are not.
"""
import ctypes
import os
import random
import re
import shlex
import signal
import socket
import subprocess
import threading
import time

DEADLINE = 60.0  # seconds for any one condition; far beyond what it needs
CA_WAIT = 10.0   # seconds a CA tool waits for its channels (its -w)
PATIENCE = 1.0   # the factor on every deadline (set_patience)
SERIES = 3       # the framework's release: 3 (3.14) or 7 (7.0) (set_series)
PR_SET_PDEATHSIG = 1
MARK = "REAL_TEST_MARK"
PROMPT = "epics> "

_libc = ctypes.CDLL(None, use_errno=True)


def _die_with_parent():
    _libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


class TestFailure(Exception):
    pass


def set_patience(factor):
    global PATIENCE
    PATIENCE = factor


def set_series(series):
    """The framework's release, whose words the text helpers below use."""
    global SERIES
    SERIES = series


def squeezed(text):
    """Runs of blanks and line ends as one blank: dbgf's and dbpf's columns
    differ between the releases."""
    return " ".join(text.split())


def field_answer(kind, value, hexadecimal=None):
    """What dbgf and dbpf print for a field, squeezed: its type and value,
    for an integer field its value in hex as well.
    field_answer("LONG", "33", "0x21"): 3.14 'DBR_LONG: 33 0x21', 7.0
    'DBF_LONG: 33 = 0x21'."""
    answer = "%s_%s: %s" % ("DBF" if SERIES >= 7 else "DBR", kind, value)
    if hexadecimal:
        answer += (" = " if SERIES >= 7 else " ") + hexadecimal
    return answer


def unknown_status(module, code):
    """The framework's text for a status no symbol table holds."""
    if SERIES >= 7:
        return "Error (%d,%d)" % (module, code)
    return "status = (%d,%d) not in symbol table" % (module, code)


def record_error(status, record, message):
    """A record's error as the framework prints it (recGblRecordError):
    3.14 '<status> PV: <record> <message>', 7.0 'recGblRecordError:
    <message> <status> PV: <record>'; a line of its own."""
    if SERIES >= 7:
        return "recGblRecordError: %s %s PV: %s\n" % (message, status, record)
    return "%s PV: %s %s\n" % (status, record, message)


def has_record_error(text, record, message):
    """Whether text holds the record's error with the message, whatever the
    status's text."""
    if SERIES >= 7:
        pattern = r"^recGblRecordError: %s .* PV: %s$" % (re.escape(message), re.escape(record))
    else:
        pattern = r" PV: %s %s$" % (re.escape(record), re.escape(message))
    return re.search(pattern, text, re.M) is not None


def help_synopsis(command, arguments):
    """The line `help <command>` prints first: the name and the arguments'
    names. 7.0 puts the name in bold after an empty line, and follows the
    line with an empty one and the command's usage text."""
    if SERIES >= 7:
        return "\033[1m\n%s\033[0m %s\n" % (command, arguments)
    return "%s %s\n" % (command, arguments)


def patient(seconds=None):
    """A deadline of seconds (DEADLINE if None) with the patience applied."""
    return (DEADLINE if seconds is None else seconds) * PATIENCE


def check(condition, what):
    if not condition:
        raise TestFailure(what)
    print("ok: %s" % what)


def eventually(predicate, what, deadline=None):
    """Waits until predicate() holds (it re-reads the state on each try);
    fails with what after the deadline."""
    deadline = patient(deadline)
    until = time.monotonic() + deadline
    while True:
        value = predicate()
        if value:
            print("ok: %s" % what)
            return value
        if time.monotonic() > until:
            raise TestFailure("not within %.0f s: %s" % (deadline, what))
        time.sleep(0.05)


def ca_wait():
    """A CA tool's -w: how long it waits for its channels."""
    return "%g" % patient(CA_WAIT)


def _free(kind, port):
    s = socket.socket(socket.AF_INET, kind)
    try:
        s.bind(("", port))
        return True
    except OSError:
        return False
    finally:
        s.close()


def _ports_to_pick():
    """The ports below the kernel's ephemeral range: a port the kernel
    gives a client's socket (the CA clients' and other tests' own) is never
    one of these, so one picked here stays free until the IOC binds it,
    unless another test picks the same at random."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low = int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        low = 0
    return (10000, low) if low > 11000 else None


def free_port(avoid=()):
    """A port free for both TCP and UDP (the CA server takes both)."""
    span = _ports_to_pick()
    for _ in range(200):
        if span:
            port = random.randrange(*span)
        else:
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
            s.close()
        if port not in avoid and _free(socket.SOCK_STREAM, port) and _free(socket.SOCK_DGRAM, port):
            return port
    raise TestFailure("no free port")


class Processes:
    """The processes of one test, each ended by its id at the end."""

    def __init__(self):
        self.started = []
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            signal.signal(sig, self._interrupted)

    def _interrupted(self, signum, frame):
        raise SystemExit("interrupted by signal %d" % signum)

    def start(self, argv, **options):
        process = subprocess.Popen(argv, preexec_fn=_die_with_parent, **options)
        self.started.append(process)
        return process

    def end(self, process, grace=5.0):
        if process.poll() is None:
            os.kill(process.pid, signal.SIGTERM)
            try:
                process.wait(grace)
            except subprocess.TimeoutExpired:
                os.kill(process.pid, signal.SIGKILL)
                process.wait()

    def end_all(self):
        for process in reversed(self.started):
            self.end(process)


class ChannelAccess:
    """The loopback-only CA environment of one test, its repeater, and the
    framework's clients caget, caput and camonitor (from the folder
    tools)."""

    def __init__(self, processes, tools):
        self.processes = processes
        self.bin = tools
        server = free_port()
        repeater = free_port(avoid=(server,))
        self.env = dict(os.environ)
        self.env.update({
            "EPICS_CA_ADDR_LIST": "127.0.0.1",
            "EPICS_CA_AUTO_ADDR_LIST": "NO",
            "EPICS_CA_SERVER_PORT": str(server),
            "EPICS_CA_REPEATER_PORT": str(repeater),
            "EPICS_CAS_INTF_ADDR_LIST": "127.0.0.1",
            "EPICS_CAS_BEACON_ADDR_LIST": "127.0.0.1",
            "EPICS_CAS_AUTO_BEACON_ADDR_LIST": "NO",
        })
        # Our own repeater on the test's port, so that no client starts
        # one of its own that nobody would end.
        self.repeater = processes.start([os.path.join(self.bin, "caRepeater")], env=self.env,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        eventually(lambda: self.repeater.poll() is not None or not _free(socket.SOCK_DGRAM, repeater),
                   "CA repeater listening on port %d" % repeater)
        check(self.repeater.poll() is None, "CA repeater running")

    def tool(self, name, *args, timeout=None):
        timeout = patient(timeout)
        process = self.processes.start([os.path.join(self.bin, name)] + list(args), env=self.env,
                                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                       stderr=subprocess.STDOUT)
        try:
            out, _ = process.communicate(timeout=timeout)
        finally:
            self.processes.end(process)
        return process.returncode, out.decode(errors="replace")

    def caget(self, *args):
        return self.tool("caget", "-w", ca_wait(), *args)

    def caput(self, *args):
        return self.tool("caput", "-w", ca_wait(), *args)

    def camonitor(self, pv):
        return Monitor(self, pv)

    def monitor(self, pv, updates):
        """The first updates lines camonitor prints for pv; camonitor is
        ended by its id once they are in."""
        process = self.processes.start([os.path.join(self.bin, "camonitor"), "-w", ca_wait(), pv],
                                       env=self.env, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        lines = []
        done = threading.Event()

        def read():
            for raw in process.stdout:
                lines.append(raw.decode(errors="replace").rstrip("\n"))
                if len(lines) >= updates:
                    done.set()
            done.set()

        reader = threading.Thread(target=read, daemon=True)
        reader.start()
        done.wait(patient())
        self.processes.end(process)
        reader.join(5)
        return lines


class Monitor:
    """camonitor on one PV in the background, its lines collected as they
    come; ended by its id when stopped (or at the end of the test)."""

    def __init__(self, ca, pv):
        self.processes = ca.processes
        self.process = ca.processes.start([os.path.join(ca.bin, "camonitor"), "-w", ca_wait(), pv], env=ca.env,
                                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                          stderr=subprocess.STDOUT)
        self.changed = threading.Condition()
        self.lines = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.process.stdout:
            with self.changed:
                self.lines.append(raw.decode(errors="replace").rstrip("\n"))
                self.changed.notify_all()
        with self.changed:
            self.changed.notify_all()

    def wait(self, predicate, what, deadline=None):
        """Waits until predicate(lines) holds; fails with what after the
        deadline."""
        deadline = patient(deadline)
        with self.changed:
            if not self.changed.wait_for(lambda: predicate(list(self.lines)), deadline):
                raise TestFailure("camonitor: not within %.0f s: %s (lines: %s)" % (deadline, what, self.lines))
        print("ok: %s" % what)

    def stop(self):
        self.processes.end(self.process)
        self.reader.join(5)


class FileMonitor:
    """One camonitor on many PVs in the background, its output going
    straight to a file: under load a reader in this process could fall
    behind, and a client that does not read makes the CA server collapse
    its events, which is what a load test must not cause itself. Ended by
    its id when stopped (or at the end of the test)."""

    def __init__(self, ca, pvs, path, options=()):
        self.processes = ca.processes
        self.path = path
        self.file = open(path, "wb")
        self.process = ca.processes.start([os.path.join(ca.bin, "camonitor"), "-w", ca_wait()] + list(options) +
                                          list(pvs), env=ca.env, stdin=subprocess.DEVNULL, stdout=self.file,
                                          stderr=subprocess.STDOUT)

    def lines(self):
        """The complete lines written so far."""
        with open(self.path, "rb") as f:
            text = f.read().decode(errors="replace")
        return text[:text.rfind("\n") + 1].splitlines()

    def wait(self, predicate, what, deadline=None):
        """Waits until predicate(lines) holds, re-reading the file; fails
        with what after the deadline."""
        def ready():
            if self.process.poll() is not None:
                raise TestFailure("camonitor ended (status %s) before: %s" % (self.process.returncode, what))
            return predicate(self.lines())
        eventually(ready, what, deadline)

    def stop(self):
        self.processes.end(self.process)
        self.file.close()


GUEST_SPACE = 1 << 32  # an emulated 32-bit IOC's address space


def memory(pid, program):
    """The IOC process's resident and virtual size in kB, from /proc. Under
    the emulator, the guest's alone: the emulator places the guest's 32-bit
    address space at the bottom of its own (the executable's mapping there
    shows it), its translation buffers and heap above, left out here."""
    if not program.emulator:
        sizes = {}
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                name, _, value = line.partition(":")
                if name in ("VmRSS", "VmSize"):
                    sizes[name] = int(value.split()[0])
        return sizes
    sizes = {"VmRSS": 0, "VmSize": 0}
    inside = placed = False
    with open("/proc/%d/smaps" % pid) as smaps:
        for line in smaps:
            fields = line.split()
            if re.match(r"^[0-9a-f]+-[0-9a-f]+$", fields[0]):
                start, end = (int(a, 16) for a in fields[0].split("-"))
                inside = end <= GUEST_SPACE and fields[1] != "---p"
                if inside:
                    sizes["VmSize"] += (end - start) // 1024
                    placed = placed or (len(fields) > 5 and fields[5] == program.executable)
            elif inside and fields[0] == "Rss:":
                sizes["VmRSS"] += int(fields[1])
    if not placed:
        raise TestFailure("the emulator did not map %s into the low 4 GiB" % program.executable)
    return sizes


class Program:
    """The build's IOC program: canDemo, its expanded definitions, and the
    emulator command that runs it when built for another machine."""

    def __init__(self, executable, dbd, emulator=""):
        self.executable = os.path.abspath(executable)
        self.dbd = os.path.abspath(dbd)
        self.emulator = shlex.split(emulator)

    def argv(self, args=()):
        return self.emulator + [self.executable] + list(args)


class Ioc:
    """canDemo driven through its shell on standard input. command() sends
    one line and returns what the shell printed for it: a marker command
    after each line says where its output ends. The shell flushes its
    standard output each time it prompts, so a command's output is in
    before the next line is read; the framework's messages from other
    threads go to standard error, which is not buffered."""

    def __init__(self, processes, program, env, cwd, args=()):
        env = dict(env)
        env[MARK] = "done"
        env["TERM"] = "dumb"
        if "TSAN_OPTIONS" in env:
            # The longest access history: iocInit's stores are long past
            # when the threads it started race with them, and a
            # suppression of the framework's side matches only a stack
            # ThreadSanitizer could restore.
            env["TSAN_OPTIONS"] += " history_size=7"
        self.process = processes.start(program.argv(args), cwd=cwd, env=env, stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.changed = threading.Condition()
        self.out = ""
        self.err = ""
        self.marks = 0
        self.readers = [threading.Thread(target=self._read, args=(self.process.stdout, "out"), daemon=True),
                        threading.Thread(target=self._read, args=(self.process.stderr, "err"), daemon=True)]
        for reader in self.readers:
            reader.start()

    def _read(self, stream, which):
        for raw in iter(lambda: stream.readline(), b""):
            text = raw.decode(errors="replace")
            with self.changed:
                setattr(self, which, getattr(self, which) + text)
                self.changed.notify_all()
        with self.changed:
            self.changed.notify_all()

    def _wait(self, predicate, what, deadline=None):
        deadline = patient(deadline)
        with self.changed:
            if not self.changed.wait_for(lambda: predicate() or self.process.poll() is not None, deadline):
                raise TestFailure("IOC: not within %.0f s: %s" % (deadline, what))
            if not predicate():
                raise TestFailure("IOC ended (status %s) before: %s" % (self.process.returncode, what))

    def send(self, line):
        try:
            self.process.stdin.write((line + "\n").encode())
            self.process.stdin.flush()
        except BrokenPipeError:
            raise TestFailure("IOC ended (status %s) before: %s" % (self.process.wait(), line))

    def command(self, line, deadline=None):
        """What the shell printed for line, without its prompts: the host's
        line editor (readline) echoes each line after the prompt, the
        target's own line reader does not, and neither is left here."""
        marker = "epicsEnvShow " + MARK
        with self.changed:
            start = len(self.out)
        self.send(line)
        self.send(marker)
        self.marks += 1
        wanted = self.marks
        self._wait(lambda: self.out.count("%s=done\n" % MARK) >= wanted, "output of '%s'" % line, deadline)
        with self.changed:
            text = self.out[start:]
        text = text[:text.rfind("%s=done\n" % MARK)]
        for sent in (line, marker):
            text = text.replace(PROMPT + sent + "\n", "", 1)
        return text.replace(PROMPT, "")

    def wait_out(self, text, what, deadline=None):
        self._wait(lambda: text in self.out, what, deadline)
        print("ok: %s" % what)

    def wait_err(self, predicate, what, deadline=None):
        self._wait(lambda: predicate(self.err), what, deadline)
        print("ok: %s" % what)

    def exit(self, deadline=None):
        """Sends exit and waits for the process to end; its status."""
        deadline = patient(deadline)
        self.send("exit")
        self.process.stdin.close()
        try:
            self.process.wait(deadline)
        except subprocess.TimeoutExpired:
            raise TestFailure("IOC did not end within %.0f s of exit" % deadline)
        for reader in self.readers:
            reader.join(deadline)
        return self.process.returncode

    def tail(self, lines=60):
        """The last lines of the IOC's output; of its standard error more,
        where a sanitizer's report goes."""
        return ("--- IOC standard output (last lines):\n" + "\n".join(self.out.splitlines()[-lines:]) +
                "\n--- IOC standard error (last lines):\n" + "\n".join(self.err.splitlines()[-3 * lines:]))


REPORT_BUS = re.compile(r"^  '(?P<bus>[^']*)' : IP Carrier (?P<carrier>-?\d+) Slot (?P<slot>-?\d+)", re.M)
REPORT_COUNTER = re.compile(r"^\t(?P<name>[A-Z][A-Za-z ]+?)\s*: +(?P<value>\S+)$", re.M)


def report_counters(text):
    """t810Report 1 text to {bus: {counter name: value}} (values as
    printed: decimal counts, the last discarded identifier in hex)."""
    buses = {}
    starts = [(m.start(), m.group("bus")) for m in REPORT_BUS.finditer(text)]
    for i, (at, bus) in enumerate(starts):
        end = starts[i + 1][0] if i + 1 < len(starts) else len(text)
        buses[bus] = {m.group("name"): m.group("value") for m in REPORT_COUNTER.finditer(text[at:end])}
    return buses


SIM_SLOT = re.compile(r"^    slot (?P<slot>\d+): module 0xb3/0x1 TIP810 on (?P<bus>\S+), vector 0x[0-9a-f]+, "
                      r"irq (?P<irq>enabled|disabled).*\n      control 0x(?P<control>[0-9a-f]+) "
                      r"status 0x(?P<status>[0-9a-f]+) ", re.M)


def sim_modules(text):
    """simReport 1 text to {slot: (irq state, control register, status
    register)}."""
    return {int(m.group("slot")): (m.group("irq"), int(m.group("control"), 16), int(m.group("status"), 16))
            for m in SIM_SLOT.finditer(text)}


def sim_control(text):
    """simReport 1 text to {slot: (irq state, control register)}."""
    return {slot: state[:2] for slot, state in sim_modules(text).items()}
