/* canAlloc.h: the library's heap.
 *
 * Plain calloc/free on a real IOC; in the host test build every
 * allocation goes through the host layer so tests can make one fail.
 */
#ifndef INC_canAlloc_H
#define INC_canAlloc_H

#include <stdlib.h>

#ifdef HOST_TEST_HOOKS
#include "hostHooks.h"
#define canCalloc(n, size) hostLibCalloc((n), (size))
#define canMalloc(size)    hostLibMalloc(size)
#define canFree(ptr)       hostLibFree(ptr)
#else
#define canCalloc(n, size) calloc((n), (size))
#define canMalloc(size)    malloc(size)
#define canFree(ptr)       free(ptr)
#endif

#endif /* INC_canAlloc_H */
