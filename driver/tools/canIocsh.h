/* canIocsh.h: shell command definitions with their help text.
 *
 * 7.0's iocshFuncDef carries a usage text that `help <command>` prints;
 * 3.14's has no such member. CAN_IOCSH_FUNC makes the definition on both:
 *
 *   const iocshFuncDef canSendFuncDef = CAN_IOCSH_FUNC("canSend", 2, canSendArgs,
 *       "Send one frame: canSend bus frame, e.g. canSend can0 123#DEADBEEF\n");
 */
#ifndef INC_canIocsh_H
#define INC_canIocsh_H

#include <iocsh.h>

#ifdef IOCSHFUNCDEF_HAS_USAGE
#define CAN_IOCSH_FUNC(name, count, args, usage) {name, count, args, usage}
#else
#define CAN_IOCSH_FUNC(name, count, args, usage) {name, count, args}
#endif

#endif /* INC_canIocsh_H */
