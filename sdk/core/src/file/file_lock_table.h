// The process's named-lock table, shared by the lock functions.
#pragma once

#include <cstdio>
#include <sys/types.h>

#include "kest/file_lock.h"

namespace klib_lock {

inline constexpr const char *kLockDir = "/tmp/lock";

// In the order locks are taken; closed by a row whose bit is 0.
extern KLIBFILELOCK gLockTable[];

// The shared/exclusive part of a flock operation nibble.
inline constexpr int kOpShared = 1;
inline constexpr int kOpExclusive = 2;
inline constexpr int kOpNonBlock = 4;
inline constexpr int kOpUnlock = 8;

// The stream last opened for a row (by index into gLockTable): which process
// opened it and under which look at the lock folder. After the last release
// it stays open here, unlocked, so the next take is a flock alone: opening the
// file again cost more than the lock itself. It is used again only by the
// process that opened it (a forked child shares the open file, and with it
// the parent's flock) and only while the folder shows the state it was
// opened under (a lock file removed or replaced stamps the folder anew).
struct KeptFile {
    FILE *fp = nullptr; // kept open, not locked; NULL while held or never opened
    pid_t pid = 0;
    unsigned gen = 0;
};
extern KeptFile gKept[];
// Counts the looks that read the folder through; a kept stream opened under
// an older one is closed instead of used.
extern unsigned gDirGeneration;
// Closes every kept stream (only this process's copy: no flock is touched).
void CloseKept();

} // namespace klib_lock
