# demo.cmd: a tour of the demo IOC, run after its start-up script, in
# the real IOC canDemo (scripts/demo.sh, or "< ../../examples/demo/demo.cmd"
# at its prompt from iocBoot/iocCanDemo). Waits use epicsThreadSleep.

# ---- live values: read every second, or sent by the PLC ----
epicsThreadSleep 2.5
dbgf demo:temperature
dbgf demo:count
dbgf demo:flow
dbgf demo:running
dbgf demo:plcMode
dbgf demo:plcStatus
epicsThreadSleep 1
# one more request answered since
dbgf demo:count
dbpr demo:temperature 1

# ---- the sensor on can1, read on demand ----
dbpf demo:sensorName.PROC 1
dbpf demo:humidity.PROC 1
dbpf demo:sensorFault.PROC 1
epicsThreadSleep 0.5
dbgf demo:sensorName
dbgf demo:humidity
dbgf demo:sensorFault

# ---- outputs, and what the PLC received ----
dbpf demo:setpoint 42.5
dbgf demo:setpoint.RVAL
dbpf demo:valve Open
dbpf demo:mode Auto
dbpf demo:outputs.B2 1
epicsThreadSleep 0.2
# 301#06CC: 42.5 % as 1740 of 4095; 302#01; 303#20: Auto in bits 4 and 5;
# 304#0004: bit 2 of byte 1
simNodeShow can0 plc

# ---- field tools: a dump, a frame by hand, the bus's figures ----
# the PLC's next four frames of its flow and status, as candump logs them
canDump can0 "190:7FF,201:7FF" 4
epicsThreadSleep 0.5
# one frame sent by hand, which the PLC receives
canSend can0 305#C0FFEE
epicsThreadSleep 0.2
simNodeShow can0 plc
# counters, frames/s and bus load over the last second, also as records
canStats can0
dbgf demo:can0Load
dbgf demo:can0RxRate
dbgf demo:can0Received

# ---- the driver's report: counters, identifiers, controller status ----
t810Report 1
t810Report 2
t810Report 3

# ---- can1 goes bus-off: every record on it gets a COMM alarm ----
simBusOff 0 1
epicsThreadSleep 0.5
dbpr demo:humidity 1
dbgf demo:sensorName.STAT
dbgf demo:sensorName.SEVR
dbgf demo:sensorFault.STAT
# can0 carries on
dbgf demo:temperature.STAT
# the controller has recovered by itself; the bus-off is counted
dbgf demo:can1BusOff
dbgf demo:can1BusOffs
t810Report 1
