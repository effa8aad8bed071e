/* canMessage, canMsgDelete, canSignal: handler registrations of a bus.
 *
 * The lists are walked without a lock, message lists by the receive
 * thread and the bus-status list by the interrupt routine. Changes are
 * serialised by the bus's registerLock and each one is a single release
 * store of a list pointer: a new entry is complete before it is linked at
 * the tail, and an unlinked entry keeps its next pointer, so a walk that
 * stands on it still reaches the rest of the list. A removed entry is
 * marked, so the walk no longer calls it, and t810RetireEntry frees it
 * once no walk can reach it; canMsgDelete never waits for a handler.
 */

#include <stdlib.h>

#include "canBus.h"
#include "pca82c200.h"
#include "t810Atomic.h"
#include "t810Device.h"
#include "t810Guard.h"

namespace {

constexpr epicsInt32 noMemory = 12;   /* ENOMEM */

canCallbackEntry *newEntry(void *user)
{
    auto *entry = static_cast<t810::t810Entry *>(calloc(1, sizeof(t810::t810Entry)));
    if (entry == nullptr)
        return nullptr;
    entry->entry.next = nullptr;
    entry->entry.user = user;
    entry->removed = 0;
    entry->retiredNext = nullptr;
    return &entry->entry;
}

/* Link a complete entry at the tail of the list starting at *head. */
epicsInt32 appendEntry(t810Device *bus, canCallbackEntry **head,
                       canCallbackEntry *entry)
{
    MutexGuard registering(bus->registerLock);
    if (!registering.locked()) {
        free(entry);
        return t810ErrNotDevice;
    }
    canCallbackEntry **link = head;
    while (canCallbackEntry *cur = loadAcquire(*link))
        link = &cur->next;
    storeRelease(*link, entry);
    return 0;
}

} // namespace

extern "C" epicsInt32 canMessage(t810Device *bus, epicsUInt32 identifier,
                                 canMsgCallback handler, void *user)
{
    if (!t810Valid(bus))
        return t810ErrNotDevice;
    if (identifier > pca::ID_MASK || handler == nullptr)
        return canErrFrame;

    canCallbackEntry *entry = newEntry(user);
    if (entry == nullptr)
        return noMemory;
    entry->handler.msg = handler;
    return appendEntry(bus, &bus->messageHandlers[identifier], entry);
}

extern "C" epicsInt32 canMsgDelete(t810Device *bus, epicsUInt32 identifier,
                                   canMsgCallback handler, void *user)
{
    if (!t810Valid(bus))
        return t810ErrNotDevice;
    if (identifier > pca::ID_MASK || handler == nullptr)
        return canErrFrame;

    canCallbackEntry *removed = nullptr;
    {
        MutexGuard registering(bus->registerLock);
        if (!registering.locked())
            return t810ErrNotDevice;
        canCallbackEntry **link = &bus->messageHandlers[identifier];
        while (canCallbackEntry *cur = loadAcquire(*link)) {
            if (cur->handler.msg == handler && cur->user == user) {
                storeRelease(*link, loadAcquire(cur->next));
                /* a walk standing before it may still reach it: it skips
                 * an entry marked removed */
                storeSeqCst(t810::t810EntryOf(cur)->removed, 1);
                removed = cur;
                break;
            }
            link = &cur->next;
        }
    }
    if (removed == nullptr)
        return canErrNoHandler;
    t810::t810RetireEntry(removed);
    return 0;
}

extern "C" epicsInt32 canSignal(t810Device *bus, canSigCallback handler,
                                void *user)
{
    if (!t810Valid(bus))
        return t810ErrNotDevice;
    /* The interrupt routine calls every entry unchecked. */
    if (handler == nullptr)
        return canErrFrame;

    canCallbackEntry *entry = newEntry(user);
    if (entry == nullptr)
        return noMemory;
    entry->handler.sig = handler;
    return appendEntry(bus, &bus->signalHandlers, entry);
}
