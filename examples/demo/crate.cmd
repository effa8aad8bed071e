# crate.cmd: the demo's simulated crate and its CAN buses, shared by the
# demo IOCs' start-up scripts (examples/demo/st.cmd for the CMake build,
# iocBoot/iocCanDemo/st.cmd for canDemo; include it with "< crate.cmd"
# before iocInit). One carrier with two TIP810 modules:
#   can0, 500 kbit/s: a PLC that answers remote requests for a
#     temperature (12 bits in two bytes) and a counter, sends its flow
#     (an IEEE single) and its status byte every 100 ms, and receives the
#     IOC's outputs;
#   can1, 125 kbit/s: a sensor that answers remote requests for its name
#     (a text behind the selector byte 01), its humidity (one byte) and a
#     fault flag.
simMode real
simCarrier 4
simModule 0 0 can0 500
simModule 0 1 can1 125

simNode can0 plc
simNodeAnswer can0 plc 0x181 0800
simNodeCounter can0 plc 0x182 2
simNodeSend can0 plc 190#41460000 0 100
simNodeSend can0 plc 201#21 0 100

simNode can1 sensor
simNodeAnswer can1 sensor 0x281 0153454E534F52
simNodeAnswer can1 sensor 0x285 8C
simNodeAnswer can1 sensor 0x286 00

# The driver's view: bus name, carrier, slot, interrupt vector, kbit/s.
t810Create "can0", 0, 0, 0x60, 500
t810Create "can1", 0, 1, 0x61, 125
