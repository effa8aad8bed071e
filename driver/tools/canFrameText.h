/* canFrameText.h: one frame as text, in can-utils' compact form, read by
 * canSend and written by canDump.
 *
 * Grammar (what canSend reads):
 *
 *   frame   = id "#" ( data | remote )
 *   id      = three hex digits, 000 to 7FF
 *   data    = nothing, or 1 to 8 bytes, each two hex digits, with an
 *             optional "." between two bytes; after 8 bytes "_" and a
 *             length code 9 to F (candump's raw length code)
 *   remote  = "R" [ length ]      ("r" too; length one digit, 0 to 8,
 *             or "8_" and a length code 9 to F)
 *
 * Hex digits may be upper or lower case. Refused, each with its reason:
 * extended (8-digit) identifiers, CAN FD ("##"), an odd number of data
 * digits, more than 8 bytes, and anything else.
 *
 *   123#DEADBEEF     data frame 0x123, 4 bytes DE AD BE EF
 *   123#DE.AD.BE.EF  the same
 *   123#             data frame 0x123, no data
 *   7FF#R            remote request 0x7FF, length 0
 *   123#R4           remote request 0x123, length 4
 *
 * Every text canDump writes for a frame reads back as that frame.
 *
 * What canDump writes: the identifier and bytes in upper case, no dots;
 * a received length code above 8 (the controller reports 0 to 15, a data
 * frame then carries 8 bytes) as candump writes it, "_" and the code in
 * hex after the bytes or after "R8":
 *
 *   123#1122334455667788_C    data frame, length code 12
 *   123#R8_F                  remote request, length code 15
 *
 * Private to the driver.
 */
#ifndef INC_canFrameText_H
#define INC_canFrameText_H

#include <stddef.h>

#include "canBus.h"

namespace t810 {

/* The accepted forms, for messages that refuse a text. */
extern const char frameTextForms[];

/* The frame the text describes; null on success, else why it is refused
 * (frame then unchanged). */
const char *parseFrameText(const char *text, canFrame &frame);

/* Longest text formatFrameText writes, with its terminating 0:
 * "7FF#1122334455667788_F". */
constexpr size_t frameTextSize = 23;

/* The frame's text into buffer (frameTextSize bytes); returns its length. */
size_t formatFrameText(const canFrame &frame, char (&buffer)[frameTextSize]);

} // namespace t810

#endif /* INC_canFrameText_H */
