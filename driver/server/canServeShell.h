/* canServeShell.h: the server's shell commands, registered by the
 * driver's registrar. Private to the driver. */
#ifndef INC_canServeShell_H
#define INC_canServeShell_H

namespace t810 {
namespace serve {

void registerCommands();

} // namespace serve
} // namespace t810

#endif /* INC_canServeShell_H */
