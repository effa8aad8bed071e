/* t810Guard.h: scoped lock of a host mutex, for the driver's own sources. */
#ifndef INC_t810Guard_H
#define INC_t810Guard_H

#include <epicsMutex.h>

class MutexGuard {
public:
    explicit MutexGuard(epicsMutexId mutex)
        : mutex_(mutex), locked_(epicsMutexLock(mutex) == epicsMutexLockOK) {}
    ~MutexGuard()
    {
        if (locked_)
            epicsMutexUnlock(mutex_);
    }
    MutexGuard(const MutexGuard &) = delete;
    MutexGuard &operator=(const MutexGuard &) = delete;
    /* false when the host refused the lock */
    bool locked() const { return locked_; }

private:
    epicsMutexId mutex_;
    bool locked_;
};

#endif /* INC_t810Guard_H */
