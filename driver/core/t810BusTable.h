/* t810BusTable.h: an observer's state for each bus, by the number the
 * core gives the bus (t810Device::number, 0 for the first bus created).
 *
 * The first buses' entries are the table's own; more come in blocks made
 * at configuration (make, from the observer's busCreated) and never
 * freed, so that entry() neither allocates nor waits and an entry stays
 * where it is for the IOC's life. Entries start zeroed: a table is a
 * static object (zero-initialised) and its blocks come from calloc; T is
 * a plain struct.
 *
 * Private to the library.
 */
#ifndef INC_t810BusTable_H
#define INC_t810BusTable_H

#include <stdlib.h>

#include <type_traits>

#include "t810Atomic.h"
#include "t810Device.h"

namespace t810 {

template <class T, unsigned BlockSize = 16>
class BusTable {
    static_assert(std::is_trivial<T>::value, "entries start as zeroed memory");

public:
    /* Room for the bus numbered so; false without memory. Configuration
     * only (one thread at a time). */
    bool make(epicsUInt32 number)
    {
        if (number < BlockSize) return true;
        Block **link = &more_;
        for (number -= BlockSize;; number -= BlockSize) {
            Block *block = loadAcquire(*link);
            if (!block) {
                block = static_cast<Block *>(calloc(1, sizeof(Block)));
                if (!block) return false;
                storeRelease(*link, block);
            }
            if (number < BlockSize) return true;
            link = &block->next;
        }
    }

    /* The bus's entry, made before the bus was listed. */
    T &entry(const t810Device *bus)
    {
        epicsUInt32 number = bus->number;
        if (number < BlockSize) return first_[number];
        Block *block = loadAcquire(more_);
        for (number -= BlockSize; number >= BlockSize; number -= BlockSize)
            block = loadAcquire(block->next);
        return block->items[number];
    }

private:
    struct Block {
        T items[BlockSize];
        Block *next;
    };
    T first_[BlockSize];
    Block *more_;
};

} // namespace t810

#endif /* INC_t810BusTable_H */
