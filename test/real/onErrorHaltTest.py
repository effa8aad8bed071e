#!/usr/bin/env python3
"""On 7.0 a failed command of the driver, a field tool or the simulator
stops a script run under "on error halt", as base's own commands do; the
same script with the command corrected runs on to its last line.

    onErrorHaltTest.py --ioc <canDemo> --dbd <canDemo.dbd> [--emulator "<command>"]
                       [--patience <factor>]

Exit status 0 when every case holds.
"""
import argparse
import os
import shlex
import subprocess
import sys
import tempfile

SETUP = ["simCarrier 4", "simModule 0 0 can0 500"]
CREATE = 't810Create "can0", 0, 0, 0x60, 500'

# (what, lines before, the failing line, the same line as it works)
CASES = [
    ("driver command t810Create", [], 't810Create "can0", 0, 0, 0x60, 300', CREATE),
    ("driver command canBusStop", [CREATE], 'canBusStop "can9"', 'canBusStop "can0"'),
    ("field tool canSend", [CREATE, "simNode can0 n", "iocInit"], "canSend can0 123#GG",
     "canSend can0 123#11"),
    ("field tool canDump", [CREATE], 'canDump can0 "nonsense"', 'canDump can0 "" 1'),
    ("simulator command simNodeSend", [CREATE, "simNode can0 n"],
     "simNodeSend can0 n 123#11 -1 100", "simNodeSend can0 n 123#11 1 100"),
    ("simulator command simMode", [], "simMode sideways", "simMode fast"),
]
REACHED = "after the line: reached"
HALTED = "iocsh Error: Halt"


def run(args, lines):
    with tempfile.NamedTemporaryFile("w", suffix=".cmd", delete=False) as script:
        script.write(f'dbLoadDatabase "{args.dbd}"\n')
        script.write("canDemo_registerRecordDeviceDriver pdbbase\n")
        script.write("on error halt\n")
        script.write("\n".join(lines) + "\n")
        script.write(f'echo "{REACHED}"\n')
        path = script.name
    argv = shlex.split(args.emulator) + [args.ioc, path] if args.emulator else [args.ioc, path]
    # "halt" suspends the shell's thread for good: read until the shell
    # says it halted or the script's last line ran, then end the IOC (a
    # silent IOC runs into the test's time limit)
    ioc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True)
    out = []
    try:
        for line in ioc.stdout:
            out.append(line)
            if line.strip() in (REACHED, HALTED):
                break
    finally:
        ioc.kill()
        ioc.wait()
        ioc.stdout.close()
        ioc.stdin.close()
        os.unlink(path)
    return "".join(out)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ioc", required=True)
    parser.add_argument("--dbd", required=True)
    parser.add_argument("--emulator", default="")
    parser.add_argument("--patience", type=float, default=1)
    args = parser.parse_args()
    failures = 0
    for what, before, failing, working in CASES:
        for line, halts in ((failing, True), (working, False)):
            out = run(args, SETUP + before + [line])
            said = [l.strip() for l in out.splitlines()]
            reached, halted = REACHED in said, HALTED in said
            if reached == halts or halted != halts:
                failures += 1
                print(f"FAILED: {what}: '{line}' {'did not stop' if halts else 'stopped'} "
                      f"the script under 'on error halt'; the IOC said:\n{out}")
            else:
                print(f"ok: {what}: '{line}' {'stops' if halts else 'runs on'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
