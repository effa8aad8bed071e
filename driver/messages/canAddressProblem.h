/* canAddressProblem.h: what is wrong with a CAN address, in words for the
 * operator, and the names of the configured buses. The device support
 * prints the line before its record error; the shell commands use the
 * bus names in theirs.
 *
 *   no bus 'can9' (buses: can0, can1)
 *   offset 8 is not 0 to 7 (a byte of the frame)
 *
 * Read the bus list without a lock, as canOpen does. Private to the
 * library (driver and device support).
 */
#ifndef INC_canAddressProblem_H
#define INC_canAddressProblem_H

#include <stddef.h>

namespace t810 {

/* The first problem of a link text, in the order the text is read: what
 * canIoParse refuses, and an identifier above 0x7FF (which the client
 * operations refuse). One line without its end into text; false, and ""
 * in text, when there is none. */
bool describeAddressProblem(const char *canString, char *text, size_t size);

/* "no bus 'name' (buses: can0, can1)", "(no bus is configured)" when
 * there are none; a name that differs from a bus's in case alone is told. */
void describeNoBus(const char *busName, char *text, size_t size);

/* The configured buses' names, ", " between them, in creation order; ""
 * when none is. */
void busNames(char *text, size_t size);

/* The configured bus whose name differs from busName in case alone, or
 * null. */
const char *busNameButForCase(const char *busName);

} // namespace t810

#endif /* INC_canAddressProblem_H */
