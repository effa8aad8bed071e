/* devCanLinkCheck.h: what a CAN link says beyond what the address parser
 * takes from it, checked at init_record once the link has parsed.
 *
 * A parameter that is not a number where the kind needs one is refused
 * (the parser would read it as 0: a record that never shows what was
 * meant). Text after the parameter, a negative time-out and a number
 * beyond 32 bits (read as the nearest 32-bit value) keep their meaning, a
 * database may rely on it, and are said as a warning naming the record
 * and the text.
 *
 * Private to the device support.
 */
#ifndef INC_devCanLinkCheck_H
#define INC_devCanLinkCheck_H

#include <stddef.h>

#include "canBus.h"

namespace devcan {

struct ParameterRule {
    bool words;         /* "float" and "double" stand for a number (ai, ao) */
    bool needsNumber;   /* the kind reads the parameter */
};

/* Says each warning on its own line ("<table>: <record>: warning: ...",
 * unless errors are silenced); false when the link is refused, with why
 * in problem. table is the kind's record-error message, whose first word
 * names the table. */
bool checkLinkText(const char *table, const char *record, const char *text, ParameterRule rule,
                   char *problem, size_t size);

} // namespace devcan

#endif /* INC_devCanLinkCheck_H */
