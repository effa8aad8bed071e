# crate.cmd: the demo's simulated crate and its CAN buses, shared by the
# demo IOCs' start-up scripts (include it with "< crate.cmd" before
# iocInit). One carrier with two TIP810 modules: can0 at 500 kbit/s with
# a PLC that answers remote requests and sends a frame every 100 ms, and
# can1 at 125 kbit/s with a quiet sensor node.
simMode real
simCarrier 4
simModule 0 0 can0 500
simModule 0 1 can1 125
simNode can0 plc
simNodeAnswer can0 plc 0x181 0FFF
simNodeCounter can0 plc 0x182 2
simNodeSend can0 plc 201#0102 0 100
simNode can1 sensor

# The driver's view: bus name, carrier, slot, interrupt vector, kbit/s.
t810Create "can0", 0, 0, 0x60, 500
t810Create "can1", 0, 1, 0x61, 125
