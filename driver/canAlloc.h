/* canAlloc.h: the library's heap.
 *
 * Plain calloc/free on a real IOC; in the host test build every
 * allocation goes through the host layer so tests can make one fail.
 */
#ifndef INC_canAlloc_H
#define INC_canAlloc_H

#include <stdlib.h>

#ifdef HOST_TEST_HOOKS
/* the host layer's counted heap (declared with its test hooks); the
 * driver is compiled against the framework API alone, so only these
 * three are named here */
#ifdef __cplusplus
extern "C" {
#endif
void *hostLibCalloc(size_t count, size_t size);
void *hostLibMalloc(size_t size);
void hostLibFree(void *ptr);
#ifdef __cplusplus
}
#endif
#define canCalloc(n, size) hostLibCalloc((n), (size))
#define canMalloc(size)    hostLibMalloc(size)
#define canFree(ptr)       hostLibFree(ptr)
#else
#define canCalloc(n, size) calloc((n), (size))
#define canMalloc(size)    malloc(size)
#define canFree(ptr)       free(ptr)
#endif

#endif /* INC_canAlloc_H */
