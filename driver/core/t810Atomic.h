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

/* Every helper takes a word the target reads in one access: at most 32
 * bits, or a pointer (32 bits there). */
template <class T>
constexpr bool isSharedWord()
{
    return std::is_trivially_copyable<T>::value &&
           (sizeof(T) <= sizeof(epicsUInt32) || (std::is_pointer<T>::value && sizeof(T) == sizeof(void *)));
}
#define T810_SHARED_WORD(T) static_assert(isSharedWord<T>(), "a shared word is 32 bits or a pointer")

/* Relaxed: the word alone, in no order with anything else (counters, a
 * snapshot of a flag). */
template <class T>
inline T loadRelaxed(const T &word)
{
    T810_SHARED_WORD(T);
    T value;
    __atomic_load(&word, &value, __ATOMIC_RELAXED);
    return value;
}
template <class T>
inline void storeRelaxed(T &word, T value)
{
    T810_SHARED_WORD(T);
    __atomic_store(&word, &value, __ATOMIC_RELAXED);
}
/* adds and returns the value before */
template <class T>
inline T addRelaxed(T &word, T amount)
{
    T810_SHARED_WORD(T);
    return __atomic_fetch_add(&word, amount, __ATOMIC_RELAXED);
}
template <class T>
inline T exchangeRelaxed(T &word, T value)
{
    T810_SHARED_WORD(T);
    return __atomic_exchange_n(&word, value, __ATOMIC_RELAXED);
}

/* Acquire and release: what was written before a release store (a list
 * entry complete before the link to it, a buffer before its flag) is
 * seen by a thread whose acquire load sees the stored value. */
template <class T>
inline T loadAcquire(const T &word)
{
    T810_SHARED_WORD(T);
    T value;
    __atomic_load(&word, &value, __ATOMIC_ACQUIRE);
    return value;
}
template <class T>
inline void storeRelease(T &word, T value)
{
    T810_SHARED_WORD(T);
    __atomic_store(&word, &value, __ATOMIC_RELEASE);
}
template <class T>
inline T exchangeAcquire(T &word, T value)
{
    T810_SHARED_WORD(T);
    return __atomic_exchange_n(&word, value, __ATOMIC_ACQUIRE);
}
template <class T>
inline T subtractRelease(T &word, T amount)
{
    T810_SHARED_WORD(T);
    return __atomic_fetch_sub(&word, amount, __ATOMIC_RELEASE);
}

/* Compare and exchange: stores desired when the word holds expected and
 * says so; otherwise loads the word into expected (relaxed). The order is
 * that of the store when it succeeds. */
template <class T>
inline bool compareExchangeRelaxed(T &word, T &expected, T desired)
{
    T810_SHARED_WORD(T);
    return __atomic_compare_exchange_n(&word, &expected, desired, false, __ATOMIC_RELAXED,
                                       __ATOMIC_RELAXED);
}
template <class T>
inline bool compareExchangeAcquire(T &word, T &expected, T desired)
{
    T810_SHARED_WORD(T);
    return __atomic_compare_exchange_n(&word, &expected, desired, false, __ATOMIC_ACQUIRE,
                                       __ATOMIC_RELAXED);
}
template <class T>
inline bool compareExchangeRelease(T &word, T &expected, T desired)
{
    T810_SHARED_WORD(T);
    return __atomic_compare_exchange_n(&word, &expected, desired, false, __ATOMIC_RELEASE,
                                       __ATOMIC_RELAXED);
}
template <class T>
inline T exchangeAcqRel(T &word, T value)
{
    T810_SHARED_WORD(T);
    return __atomic_exchange_n(&word, value, __ATOMIC_ACQ_REL);
}
/* both: a read-modify-write in a chain of them, each seeing what the one
 * before published; a failure loads with acquire */
template <class T>
inline bool compareExchangeAcqRel(T &word, T &expected, T desired)
{
    T810_SHARED_WORD(T);
    return __atomic_compare_exchange_n(&word, &expected, desired, false, __ATOMIC_ACQ_REL,
                                       __ATOMIC_ACQUIRE);
}

/* Sequentially consistent: one order of all these accesses that every
 * thread sees, for handshakes in which each side stores one word and then
 * loads the other's (a walker's count against a remover's flag). */
template <class T>
inline T loadSeqCst(const T &word)
{
    T810_SHARED_WORD(T);
    T value;
    __atomic_load(&word, &value, __ATOMIC_SEQ_CST);
    return value;
}
template <class T>
inline void storeSeqCst(T &word, T value)
{
    T810_SHARED_WORD(T);
    __atomic_store(&word, &value, __ATOMIC_SEQ_CST);
}
template <class T>
inline T addSeqCst(T &word, T amount)
{
    T810_SHARED_WORD(T);
    return __atomic_fetch_add(&word, amount, __ATOMIC_SEQ_CST);
}

/* Earlier names of the same accesses, still used by callers outside the
 * core, the client's handlers and write and the server: a counter's
 * relaxed access and a list link's acquire and release. */
template <class T>
inline T counterGet(const T &counter)
{
    return loadRelaxed(counter);
}
template <class T>
inline void counterSet(T &counter, T value)
{
    storeRelaxed(counter, value);
}
template <class T>
inline T *linkLoad(T *const &link)
{
    return loadAcquire(link);
}
template <class T>
inline void linkStore(T *&link, T *target)
{
    storeRelease(link, target);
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
        const epicsUInt32 count = loadRelaxed(sequence);
        storeRelaxed(sequence, count + 1);
        /* a reader that sees any word also sees the odd count before it */
        for (unsigned i = 0; i < wordCount; ++i)
            storeRelease(words[i], from[i]);
        storeRelease(sequence, count + 2);
    }

    T load() const
    {
        epicsUInt32 to[wordCount];
        for (;;) {
            const epicsUInt32 before = loadAcquire(sequence);
            /* each word an acquire load: the count is read again after all */
            for (unsigned i = 0; i < wordCount; ++i)
                to[i] = loadAcquire(words[i]);
            if (!(before & 1u) && loadRelaxed(sequence) == before)
                break;
        }
        T value;
        memcpy(&value, to, sizeof value);
        return value;
    }
};

#endif /* INC_t810Atomic_H */
