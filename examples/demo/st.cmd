#!../../build/native/ioc/canioc
# The demo on the embedded IOC, canioc. Run it from this folder:
#   ../../build/native/ioc/canioc st.cmd            the IOC, then a shell
#   ../../build/native/ioc/canioc st.cmd demo.cmd   the tour (scripts/demo.sh)
# The same crate and records run in the real IOC: iocBoot/iocCanDemo/st.cmd.

# The driver, its shell commands and variables, and the device support
# (the record types are canioc's own).
dbLoadDatabase "../../dbd/tip810can.dbd"

# The simulated crate and the driver's buses.
< crate.cmd

dbLoadRecords "demo.db", "P=demo:"

iocInit
