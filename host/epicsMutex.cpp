// epicsMutex.cpp: recursive mutexes.
#include <pthread.h>

#include <new>

#include "epicsMutex.h"
#include "hostInternal.h"

// Recursive locks are handed out as heap-allocated handles, each owning one pthread mutex, and the
// host layer is told when one is created or destroyed. A handle comes from epicsMutexOsiCreate, is
// used in pairs of lock and unlock calls, and is freed by epicsMutexDestroy.
struct epicsMutexParm {
    pthread_mutex_t lock;
    const char *file;  // where it was created, for debugging
    int line;
};

extern "C" {

epicsMutexId epicsMutexOsiCreate(const char *pFileName, int lineno)
{
    if (!host::tryCreate(hostObjMutex))
        return nullptr;
    auto *m = new (std::nothrow) epicsMutexParm;
    if (!m)
        return nullptr;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    int rc = pthread_mutex_init(&m->lock, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc != 0) {
        delete m;
        return nullptr;
    }
    m->file = pFileName;
    m->line = lineno;
    // Reported only once nothing can fail any more, so the early returns above need no matching
    // destroyed() call.
    host::created(hostObjMutex);
    return m;
}

epicsMutexLockStatus epicsMutexLock(epicsMutexId id)
{
    host::checkBlocking("epicsMutexLock");
    if (!id || pthread_mutex_lock(&id->lock) != 0)
        return epicsMutexLockError;
    return epicsMutexLockOK;
}

void epicsMutexUnlock(epicsMutexId id)
{
    if (id)
        pthread_mutex_unlock(&id->lock);
}

void epicsMutexDestroy(epicsMutexId id)
{
    if (!id)
        return;
    pthread_mutex_destroy(&id->lock);
    delete id;
    host::destroyed(hostObjMutex);
}

}  // extern "C"
