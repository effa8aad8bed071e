# The tree as the framework builds it (beside the CMake build, from the
# same sources):
#   make EPICS_BASE=/path/to/epics-base
# builds the library tip810can, the simulated crate canSim and the demo
# IOC canDemo into install/. See README.md.
TOP = .
include $(TOP)/configure/CONFIG

DIRS += configure tip810canApp canSimApp canDemoApp

tip810canApp_DEPEND_DIRS = configure
canSimApp_DEPEND_DIRS = configure
canDemoApp_DEPEND_DIRS = tip810canApp canSimApp

include $(TOP)/configure/RULES_TOP
