#!/usr/bin/env python3
"""Self cost (instructions) per thread and object file in callgrind
output files (one file per thread of a dump, --separate-threads=yes).

    callgrindObjects.py FILE...

Prints one line per thread and object: "thread instructions object". Only
the cost lines of a function itself count: the line that follows a calls=
line is the inclusive cost of that call, which its callee's own lines
already hold.
"""
import re
import sys
from collections import defaultdict


def objects(paths):
    cost = defaultdict(int)
    for path in paths:
        names = {}
        thread = "?"
        current = "?"
        after_call = False
        with open(path) as f:
            for line in f:
                line = line.rstrip("\n")
                if line.startswith("thread:"):
                    thread = line.split()[1]
                    continue
                if line.startswith("ob="):
                    m = re.match(r"ob=\((\d+)\)(?: (.*))?", line)
                    if m:
                        if m.group(2):
                            names[m.group(1)] = m.group(2)
                        current = names.get(m.group(1), "?")
                    else:
                        current = line[3:]
                    continue
                if line.startswith("cob="):
                    m = re.match(r"cob=\((\d+)\) (.*)", line)
                    if m:
                        names[m.group(1)] = m.group(2)
                    continue
                if line.startswith("calls="):
                    after_call = True
                    continue
                if not line or not (line[0].isdigit() or line[0] in "+-*"):
                    continue
                parts = line.split()
                if after_call:
                    after_call = False
                    continue
                if len(parts) >= 2:
                    cost[(thread, current)] += int(parts[1])
    return cost


def main():
    for (thread, obj), n in sorted(objects(sys.argv[1:]).items(), key=lambda kv: (kv[0][0], -kv[1])):
        print(thread, n, obj)


if __name__ == "__main__":
    main()
