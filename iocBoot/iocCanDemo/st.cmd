#!../../bin/linux-x86_64/canDemo
# The demo IOC on the simulated crate. Run it from this folder:
#   ../../bin/linux-x86_64/canDemo st.cmd
# and, at its prompt, "< ../../examples/demo/demo.cmd" for the tour. The
# same crate and records run in the CMake build's canDemo: examples/demo/st.cmd.

# The record types, device support and drivers built into canDemo.
dbLoadDatabase "../../dbd/canDemo.dbd"
canDemo_registerRecordDeviceDriver pdbbase

# The simulated crate and the driver's buses.
< ../../examples/demo/crate.cmd

dbLoadRecords "../../examples/demo/demo.db", "P=demo:"

iocInit
