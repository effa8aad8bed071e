#!/usr/bin/env python3
"""Runs one compatibility probe and compares what it prints with what the
real framework prints (expected/<probe>.out and .err, taken from the real
framework; a missing file means nothing is printed there). The thread
probe's expectation depends on the machine and is worked out here.

    runProbe.py <probe name> <probe executable> [emulator ...]

The probe runs in a fresh temporary folder with the folder's scripts
(*.cmd) copied in; it is ended by its process id if it outlives the time
allowed. Exit status 0 when both streams match.
"""
import difflib
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TIME_ALLOWED = 120  # seconds; sanitizers and emulation are slow

# What each probe is given: arguments and environment.
ARGUMENTS = {"iocshProbe": ["iocshCases.cmd"]}
ENVIRONMENT = {"iocshProbe": {"PROBE_X": "hello"}}


def fifo_range():
    """The SCHED_FIFO priorities this process may use, found as the
    framework finds them (lowest tried, then a binary search for the
    highest), in a child so that this process keeps its policy; None when
    real-time scheduling is not allowed."""
    low = os.sched_get_priority_min(os.SCHED_FIFO)
    high = os.sched_get_priority_max(os.SCHED_FIFO)
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read_end)

        def allowed(priority):
            try:
                os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(priority))
                return True
            except OSError:
                return False

        answer = b"none"
        if allowed(low):
            lo, hi = low, high
            while lo < hi:
                middle = (lo + hi) // 2
                if allowed(middle):
                    lo = middle + 1
                else:
                    hi = middle
            top = hi if allowed(hi) else hi - 1
            answer = b"%d %d" % (low, top)
        os.write(write_end, answer)
        os._exit(0)
    os.close(write_end)
    with os.fdopen(read_end, "rb") as pipe:
        answer = pipe.read().decode()
    os.waitpid(pid, 0)
    if answer == "none":
        return None
    low, top = (int(x) for x in answer.split())
    return low, top


def expected_threads():
    """The policy and OS priority the framework gives each thread the
    probe starts."""
    threads = [("thread", p) for p in (0, 1, 10, 50, 89, 90, 91, 99)]
    threads += [("callback", p) for p in (59, 64, 71)]
    threads.append(("timer queue", 10))
    rng = fifo_range()
    lines = []
    for what, priority in threads:
        if rng is None:
            lines.append("%s %d: other 0" % (what, priority))
            continue
        low, top = rng
        if top == low:
            os_priority = top
        else:
            os_priority = int(priority * ((top - low) / 100.0) + low)
        lines.append("%s %d: fifo %d" % (what, priority, os_priority))
    if rng is None:
        print("real-time scheduling is not allowed here: every thread runs "
              "unprivileged under the default policy")
    else:
        print("real-time scheduling allowed: SCHED_FIFO priorities %d..%d" % rng)
    return "\n".join(lines) + "\n", ""


def expected(probe):
    if probe == "threadProbe":
        return expected_threads()
    texts = []
    for stream in ("out", "err"):
        path = os.path.join(HERE, "expected", "%s.%s" % (probe, stream))
        texts.append(open(path).read() if os.path.exists(path) else "")
    return texts


def compare(name, want, got):
    if want == got:
        return True
    print("%s differs from the framework's (- framework, + this run):" % name)
    for line in difflib.unified_diff(want.splitlines(True), got.splitlines(True)):
        sys.stdout.write(line if line.endswith("\n") else line + "\n")
    return False


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    probe, executable, emulator = sys.argv[1], os.path.abspath(sys.argv[2]), sys.argv[3:]
    want_out, want_err = expected(probe)
    folder = tempfile.mkdtemp(prefix="%s-" % probe)
    try:
        for name in os.listdir(HERE):
            if name.endswith(".cmd"):
                shutil.copy(os.path.join(HERE, name), folder)
        env = dict(os.environ)
        env.update(ENVIRONMENT.get(probe, {}))
        process = subprocess.Popen(emulator + [executable] + ARGUMENTS.get(probe, []),
                                   cwd=folder, env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            out, err = process.communicate(timeout=TIME_ALLOWED)
        except subprocess.TimeoutExpired:
            os.kill(process.pid, 9)
            process.communicate()
            print("%s did not finish within %d s" % (probe, TIME_ALLOWED))
            return 1
        ok = process.returncode == 0
        if not ok:
            print("%s ended with status %d" % (probe, process.returncode))
        ok = compare("standard output", want_out, out.decode(errors="replace")) and ok
        ok = compare("standard error", want_err, err.decode(errors="replace")) and ok
        return 0 if ok else 1
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
