# The demo in the real IOC canDemo of the CMake build (scripts/demo.sh
# runs it). From this folder, with the build's expanded definitions in
# CANDEMO_DBD:
#   CANDEMO_DBD=../../build/native/canDemoApp/canDemo.dbd \
#       ../../build/native/canDemoApp/canDemo st.cmd
# and "< demo.cmd" at its prompt for the tour. The IOC built with the
# framework's make runs the same crate and records from
# iocBoot/iocCanDemo/st.cmd.

# The record types, device support and drivers built into canDemo.
dbLoadDatabase "$(CANDEMO_DBD)"
canDemo_registerRecordDeviceDriver pdbbase

# The simulated crate and the driver's buses.
< crate.cmd

dbLoadRecords "demo.db", "P=demo:"

iocInit
