/* canDump.h: what the dump (canDump, canDump.cpp) tells of itself
 * beyond its commands.
 *
 * Private to the driver.
 */
#ifndef INC_canDump_H
#define INC_canDump_H

#include "t810Device.h"

namespace t810 {

struct DumpSession;

/* A dump of the bus runs: its frame paths reach it. */
bool dumpRuns(const t810Device *bus);

} // namespace t810

#endif /* INC_canDump_H */
