/* allocationCounter.cpp: the replaced allocation functions.
 *
 * Where the C library's malloc can be interposed (a shared, unsanitized
 * build) this program's malloc, calloc and realloc count and pass on to
 * the C library's; under a sanitizer, whose allocator owns the heap, its
 * allocation hook counts instead, every allocation of C and C++ alike;
 * elsewhere only the allocation functions of C++ are counted. */
#include "allocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "testSeams.h"

#ifdef ALLOC_COUNT_SANITIZER
/* the sanitizers' allocator interface; 0 when the hooks were refused */
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*onAllocate)(const volatile void *memory, std::size_t size),
    void (*onFree)(const volatile void *memory));
#endif

#ifdef ALLOC_COUNT_MALLOC
extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
}
#endif

namespace alloctest {

namespace {

std::atomic<bool> counting{false};
std::atomic<unsigned long> inInterrupt{0}, onChosen{0}, onCounting{0}, onOthers{0};
// chosen has a meaning only once haveChosen is true.
pthread_t counter, chosen;
std::atomic<bool> haveChosen{false};

void count()
{
    /* acquire: counter and chosen are written before these are set */
    if (!counting.load(std::memory_order_acquire)) return;
    pthread_t self = pthread_self();
    /* the simulated carrier marks its interrupt routines for the seams */
    if (seamInInterrupt())
        inInterrupt.fetch_add(1, std::memory_order_relaxed);
    else if (haveChosen.load(std::memory_order_acquire) && pthread_equal(self, chosen))
        onChosen.fetch_add(1, std::memory_order_relaxed);
    else if (pthread_equal(self, counter))
        onCounting.fetch_add(1, std::memory_order_relaxed);
    else
        onOthers.fetch_add(1, std::memory_order_relaxed);
}

#ifdef ALLOC_COUNT_SANITIZER
void onAllocate(const volatile void *, std::size_t) { count(); }
void onFree(const volatile void *) {}

/* before main(), so that every test counts */
const bool hooked = __sanitizer_install_malloc_and_free_hooks(onAllocate, onFree) != 0;
#endif

} // namespace

void startCounting()
{
    inInterrupt = 0;
    onChosen = 0;
    onCounting = 0;
    onOthers = 0;
    counter = pthread_self();
    counting = true;
}

Counts stopCounting()
{
    counting = false;
    return Counts{inInterrupt.load(), onChosen.load(), onCounting.load(), onOthers.load()};
}

void chooseThread(pthread_t thread)
{
    chosen = thread;
    // Follows the assignment of chosen, because count() reads chosen only when this flag is set.
    haveChosen = true;
}

bool countsMalloc()
{
#if defined(ALLOC_COUNT_SANITIZER)
    return hooked;
#elif defined(ALLOC_COUNT_MALLOC)
    return true;
#else
    return false;
#endif
}

} // namespace alloctest

using alloctest::count;

/* Under a sanitizer its allocator keeps its own operators. */
#ifndef ALLOC_COUNT_SANITIZER

#ifdef ALLOC_COUNT_MALLOC
/* The C library's own functions under their internal names; every other
 * object of the process reaches these through the executable's. */
extern "C" {
void *malloc(size_t size)
{
    count();
    return __libc_malloc(size);
}
void *calloc(size_t n, size_t size)
{
    count();
    return __libc_calloc(n, size);
}
void *realloc(void *p, size_t size)
{
    count();
    return __libc_realloc(p, size);
}
}
// Goes past the replaced malloc, which would count again; otherwise one operator new would add
// two.
#define ALLOCATE(size) __libc_malloc(size)
#else
#define ALLOCATE(size) std::malloc(size)
#endif

namespace {

void *allocate(std::size_t size)
{
    count();
    // A request for 0 bytes takes 1, so that a null result always means failure.
    void *p = ALLOCATE(size ? size : 1);
    if (!p) throw std::bad_alloc();
    return p;
}

void *allocateAligned(std::size_t size, std::size_t alignment)
{
    count();
    void *p = nullptr;
    // posix_memalign refuses alignments below the size of a pointer, so a request for 4 is raised
    // to 8 where pointers have 8 bytes.
    if (posix_memalign(&p, alignment < sizeof(void *) ? sizeof(void *) : alignment, size ? size : 1) != 0)
        throw std::bad_alloc();
    return p;
}

} // namespace

void *operator new(std::size_t size) { return allocate(size); }
void *operator new[](std::size_t size) { return allocate(size); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept
{
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void *operator new(std::size_t size, std::align_val_t a)
{
    return allocateAligned(size, static_cast<std::size_t>(a));
}
void *operator new[](std::size_t size, std::align_val_t a)
{
    return allocateAligned(size, static_cast<std::size_t>(a));
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }

#endif /* !ALLOC_COUNT_SANITIZER */
