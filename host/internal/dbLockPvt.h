// dbLockPvt.h: lock sets. Records joined by database links share one
// lock, so that processing along a chain of links (forward links, PP
// links) takes one lock and cannot deadlock against a chain in the other
// direction.
#ifndef INC_dbLockPvt_H
#define INC_dbLockPvt_H

struct dbCommon;

namespace host {

// Puts both records into one lock set. Only while no other thread uses
// either lock (during iocInit, before scanning starts).
void joinLockSets(dbCommon *a, dbCommon *b);
// True if both records share a lock set.
bool sameLockSet(const dbCommon *a, const dbCommon *b);

}  // namespace host

#endif  // INC_dbLockPvt_H
