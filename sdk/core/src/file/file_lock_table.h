// The process's named-lock table, shared by the lock functions.
#pragma once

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

} // namespace klib_lock
