#!/usr/bin/python3
"""readBus.py: read a bus of the IOC through its network server (canServe)
with python-can's socketcand client, and print each frame as candump's
log does:

    /usr/bin/python3 readBus.py [--host 127.0.0.1] [--port 29536] [--count 10] can0

It needs Debian's python3-can (4.1); --send 305#C0FFEE also sends one frame
first (the server must have been started with rw).
"""
import argparse
import sys

import can


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("channel", help="the bus's name in the IOC, e.g. can0")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=29536)
    parser.add_argument("--count", type=int, default=10, help="frames to read, then end")
    parser.add_argument("--timeout", type=float, default=5.0, help="seconds to wait for each frame")
    parser.add_argument("--send", help="a frame to send first, as cansend writes it: 305#C0FFEE")
    options = parser.parse_args()
    bus = can.Bus(interface="socketcand", host=options.host, port=options.port, channel=options.channel)
    try:
        if options.send:
            ident, data = options.send.split("#", 1)
            bus.send(can.Message(arbitration_id=int(ident, 16), data=bytes.fromhex(data), is_extended_id=False))
        for _ in range(options.count):
            message = bus.recv(options.timeout)
            if message is None:
                print("no frame within %g s" % options.timeout, file=sys.stderr)
                return 1
            print("(%.6f) %s %03X#%s" % (message.timestamp, options.channel, message.arbitration_id,
                                          bytes(message.data).hex().upper()))
    finally:
        bus.shutdown()
    return 0


if __name__ == "__main__":
    sys.exit(main())
