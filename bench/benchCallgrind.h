/* benchCallgrind.h: callgrind's counting switches for the fixed-count
 * modes, which do nothing where valgrind's header is not installed. */
#ifndef INC_benchCallgrind_H
#define INC_benchCallgrind_H

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS
#endif

#endif /* INC_benchCallgrind_H */
