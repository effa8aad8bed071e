/* fakeBusLookup.h: a stand-in for the driver's bus look-up.
 *
 * The parser tests compile the parser on its own and link this canOpen
 * instead of the driver's: it knows a fixed set of bus names, compares
 * exactly like the driver, stores the handle only on a match, and counts
 * its calls so tests can see whether the parser got as far as the look-up.
 */
#ifndef INC_fakeBusLookup_H
#define INC_fakeBusLookup_H

#include <string>
#include <vector>

#include "canBus.h"

namespace fakeBus {

/* Names that canOpen finds. */
extern const std::vector<std::string> knownNames;

/* The handle canOpen hands out for knownNames[index]. */
t810Device *handleOf(std::size_t index);

/* Handle for a name, or null when it is not known. */
t810Device *lookUp(const std::string &name);

/* Calls since the last reset, and the name of the last call. */
int lookUpCalls();
const std::string &lastName();
void resetLookUps();

} // namespace fakeBus

#endif /* INC_fakeBusLookup_H */
