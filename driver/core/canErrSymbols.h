/* canErrSymbols.h: the status texts' registration (canErrSymbols.cpp).
 *
 * Private to the driver.
 */
#ifndef INC_canErrSymbols_H
#define INC_canErrSymbols_H

namespace t810 {

/* Defined beside the registration; whatever refers to it brings the
 * registration into a statically linked program. */
extern const char errSymbolsLinked;

} // namespace t810

#endif /* INC_canErrSymbols_H */
