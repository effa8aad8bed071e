# The module as the framework's make builds it (beside the CMake build of
# the tests, from the same sources). Name the base in
# configure/RELEASE.local, then
#   make
# builds the library tip810can (and tip810canBoard), the simulated crate
# canSim and the demo IOC canDemo, and installs them into this top (or
# INSTALL_LOCATION): lib/<arch>, bin/<arch>, dbd/, db/, include/,
# configure/. See README.md.
TOP = .
include $(TOP)/configure/CONFIG

DIRS += configure tip810canApp canSimApp canDemoApp iocBoot

tip810canApp_DEPEND_DIRS = configure
canSimApp_DEPEND_DIRS = configure
canDemoApp_DEPEND_DIRS = tip810canApp canSimApp
iocBoot_DEPEND_DIRS += $(filter %App,$(DIRS))

include $(TOP)/configure/RULES_TOP
