/* addressModel.h: a reference model of address-string parsing, and the
 * comparison of a parse result against an expected outcome.
 *
 * The model is written independently of the parser (std::string searches,
 * numbers through strtoll with explicit clamping), so the randomized and
 * fuzz runs can check every result and every written field against it.
 * The comparison works on a canAddress pre-filled with sentinels, so a
 * field the parse must not write is seen when it was written.
 */
#ifndef INC_addressModel_H
#define INC_addressModel_H

#include <functional>
#include <optional>
#include <string>

#include "canBus.h"

namespace addressModel {

/* What a parse returns and writes; an empty optional means "not written". */
struct Outcome {
    epicsInt32 status = 0;
    std::optional<std::string> busName;
    bool busNameNull = false;            /* written as null (no memory) */
    std::optional<double> timeout;
    std::optional<epicsUInt16> identifier;
    std::optional<epicsUInt16> offset;
    std::optional<epicsInt32> parameter;
    std::optional<std::size_t> paramPos; /* index of paramText in the text */

    Outcome &withStatus(epicsInt32 s) { status = s; return *this; }
    Outcome &name(const std::string &n) { busName = n; return *this; }
    Outcome &time(double t) { timeout = t; return *this; }
    Outcome &id(epicsUInt16 i) { identifier = i; return *this; }
    Outcome &at(epicsUInt16 o) { offset = o; return *this; }
    Outcome &param(epicsInt32 p) { parameter = p; return *this; }
};

/* Reference number readers: value and the index where reading stopped. */
struct Number {
    long long value;
    std::size_t end;
};
Number referenceSigned(const std::string &text, std::size_t from);
Number referenceUnsigned(const std::string &text, std::size_t from);

/* The outcome the rules give for text (may be null); knownBus tells
 * whether a bus of that name is configured. */
Outcome model(const char *text,
              const std::function<bool(const std::string &)> &knownBus);

/* An address with every field set to a recognisable sentinel. */
canAddress sentinelAddress();

/* Empty when status and address match want (fields not in want must
 * still hold their sentinels; bus must be wantBus); otherwise a
 * description of the first difference. */
std::string mismatch(const char *text, epicsInt32 status,
                     const canAddress &after, const Outcome &want,
                     t810Device *wantBus);

/* The text with unprintable bytes escaped, for messages. */
std::string printable(const char *text);

} // namespace addressModel

#endif /* INC_addressModel_H */
