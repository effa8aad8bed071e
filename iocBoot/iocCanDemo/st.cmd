# The demo IOC on the simulated crate, built by the framework's make. Run
# it from this folder with the program of the architecture at hand:
#   ../../bin/linux-x86_64/canDemo st.cmd
#   qemu-ppc-static ../../bin/linux-ppc/canDemo st.cmd     (the target's)
# and, at its prompt, "< ../../examples/demo/demo.cmd" for the tour. (No "#!"
# line: one program name would fit one architecture only.) The same crate
# and records run in the CMake build's canDemo: examples/demo/st.cmd.

< envPaths

cd "${TOP}"

# The record types, device support and drivers built into canDemo.
dbLoadDatabase "dbd/canDemo.dbd"
canDemo_registerRecordDeviceDriver pdbbase

# The simulated crate and the driver's buses.
< examples/demo/crate.cmd

dbLoadRecords "examples/demo/demo.db", "P=demo:"
# The health records of both buses (demo:can0:sent, ...).
dbLoadTemplate "iocBoot/iocCanDemo/tip810canBus.substitutions"

cd "${TOP}/iocBoot/${IOC}"
iocInit
