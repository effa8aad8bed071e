/* t810Atomic.h: how the driver shares plain words between threads.
 *
 * The record's counters and list pointers are plain fields (the record is
 * a C struct). They are written by the interrupt routine and the receive
 * thread and read anywhere, so every access goes through these helpers:
 * relaxed for counters (a reader takes a snapshot), acquire/release for
 * list links (an entry is complete before one store links it).
 *
 * Private to the driver.
 */
#ifndef INC_t810Atomic_H
#define INC_t810Atomic_H

#include <epicsTypes.h>

template <class T>
inline T counterGet(const T &counter)
{
    return __atomic_load_n(&counter, __ATOMIC_RELAXED);
}
template <class T>
inline void counterSet(T &counter, T value)
{
    __atomic_store_n(&counter, value, __ATOMIC_RELAXED);
}
inline void counterAdd(epicsInt32 &counter)
{
    __atomic_fetch_add(&counter, 1, __ATOMIC_RELAXED);
}
template <class T>
inline void counterAdd(T &counter, T amount)
{
    __atomic_fetch_add(&counter, amount, __ATOMIC_RELAXED);
}

/* Read a list link (head or next) that another thread may store. */
template <class T>
inline T *linkLoad(T *const &link)
{
    return __atomic_load_n(&link, __ATOMIC_ACQUIRE);
}
/* Publish a link: everything written to the target before is seen by a
 * walker that loads the link. */
template <class T>
inline void linkStore(T *&link, T *target)
{
    __atomic_store_n(&link, target, __ATOMIC_RELEASE);
}

#endif /* INC_t810Atomic_H */
