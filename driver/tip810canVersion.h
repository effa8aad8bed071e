/* tip810canVersion.h: the module's version, for IOC code that needs to
 * know which it is built against. The same numbers are in
 * configure/CONFIG_TIP810CAN_VERSION, for Makefiles. */
#ifndef INC_tip810canVersion_H
#define INC_tip810canVersion_H

#define TIP810CAN_MAJOR_VERSION 1
#define TIP810CAN_MINOR_VERSION 0
#define TIP810CAN_PATCH_LEVEL 0
#define TIP810CAN_VERSION_STRING "1.0.0"

/* For #if: TIP810CAN_VERSION_INT >= TIP810CAN_VERSION_CODE(1, 0, 0) */
#define TIP810CAN_VERSION_CODE(major, minor, patch) (((major) << 16) | ((minor) << 8) | (patch))
#define TIP810CAN_VERSION_INT \
    TIP810CAN_VERSION_CODE(TIP810CAN_MAJOR_VERSION, TIP810CAN_MINOR_VERSION, TIP810CAN_PATCH_LEVEL)

#endif /* INC_tip810canVersion_H */
