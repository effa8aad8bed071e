/* t810Atomic.h: how the driver shares plain words between threads.
 *
 * The record's counters and list pointers are plain fields (the record is
 * a C struct). They are written by the interrupt routine and the receive
 * thread and read anywhere, so every access goes through these helpers:
 * relaxed for counters (a reader takes a snapshot), acquire/release for
 * list links (an entry is complete before one store links it), the order
 * named for other words, and a sequence count for a value wider than a
 * word. The one header for words shared between threads: the driver's
 * and the device support's. Nothing here is wider than 32 bits on the
 * target, which has no 64-bit atomics.
 *
 * Private to the library.
 */
#ifndef INC_t810Atomic_H
#define INC_t810Atomic_H

#include <string.h>

#include <type_traits>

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

/* A word of any type (a flag, a value, a pointer) with the order named:
 * for handshakes where a value is released after what it announces. */
template <class T>
inline T loadRelaxed(const T &word)
{
    T value;
    __atomic_load(&word, &value, __ATOMIC_RELAXED);
    return value;
}
template <class T>
inline void storeRelaxed(T &word, T value)
{
    __atomic_store(&word, &value, __ATOMIC_RELAXED);
}
template <class T>
inline T loadAcquire(const T &word)
{
    T value;
    __atomic_load(&word, &value, __ATOMIC_ACQUIRE);
    return value;
}
template <class T>
inline void storeRelease(T &word, T value)
{
    __atomic_store(&word, &value, __ATOMIC_RELEASE);
}

/* A value wider than a word that one thread writes and others read
 * whole, without a lock: 32-bit words under a sequence count (the target
 * has no 64-bit atomic access, and the C library's emulation takes a
 * lock). The count is odd while the writer changes the words; a reader
 * that saw it odd, or changed by the end of its read, reads again, so it
 * takes one store's value, never parts of two. Zeroed memory holds a
 * zeroed value; one writer at a time. */
template <class T>
struct Sequenced {
    static_assert(std::is_trivially_copyable<T>::value, "copied as words");
    static constexpr unsigned wordCount = (sizeof(T) + 3) / 4;

    epicsUInt32 sequence;
    epicsUInt32 words[wordCount];

    void store(const T &value)
    {
        epicsUInt32 from[wordCount] = {};
        memcpy(from, &value, sizeof value);
        const epicsUInt32 count = __atomic_load_n(&sequence, __ATOMIC_RELAXED);
        __atomic_store_n(&sequence, count + 1, __ATOMIC_RELAXED);
        /* a reader that sees any word also sees the odd count before it */
        for (unsigned i = 0; i < wordCount; ++i)
            __atomic_store_n(&words[i], from[i], __ATOMIC_RELEASE);
        __atomic_store_n(&sequence, count + 2, __ATOMIC_RELEASE);
    }

    T load() const
    {
        epicsUInt32 to[wordCount];
        for (;;) {
            const epicsUInt32 before = __atomic_load_n(&sequence, __ATOMIC_ACQUIRE);
            /* each word an acquire load: the count is read again after all */
            for (unsigned i = 0; i < wordCount; ++i)
                to[i] = __atomic_load_n(&words[i], __ATOMIC_ACQUIRE);
            if (!(before & 1u) && __atomic_load_n(&sequence, __ATOMIC_RELAXED) == before)
                break;
        }
        T value;
        memcpy(&value, to, sizeof value);
        return value;
    }
};

#endif /* INC_t810Atomic_H */
