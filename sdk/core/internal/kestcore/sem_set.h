// System V semaphore sets of one semaphore shared between processes by a
// key: the storage locks, the boot partition's lock and its count of raised
// install flags.
//
// Made for root alone (0600) and set to their first value by an operation, so
// that the set's sem_otime says it is ready. A set found is taken as it is
// when it is root's and ready; root's set that any user may change (as the
// unit's other programs make it) is closed to them in place, keeping its value
// and holder; one another user made (which could hold every root process off,
// or let two in) is removed and made again, and so is one left at 0 and never
// operated on by a creator that died between making it and setting it (after
// a grace of a second for a creator still on its way).
#pragma once
#include <sys/types.h>

namespace kproc {

// What a failed SemSetOpen could not do, for the caller's log line.
enum SemSetFail {
    kSemSetCreate = 1,  // the exclusive creation failed other than with EEXIST
    kSemSetInit,        // the new set could not be given its first value
    kSemSetOpen,        // the set found could not be opened or examined
};

// The id of the set of `key`, made with `value` when missing or not to be
// trusted; a set that keeps being made again by others is tried for up to
// `waitNs` (below 0: without end); -1 with *pFail (may be NULL) and errno.
int SemSetOpen(key_t key, int value, long long waitNs, int *pFail);

}  // namespace kproc
