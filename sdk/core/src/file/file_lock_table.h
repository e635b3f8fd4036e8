// The process's named-lock table, shared by the lock functions.
#pragma once

#include <cstdio>
#include <sys/stat.h>
#include <sys/types.h>

#include "kest/file_lock.h"

namespace klib_lock {

inline constexpr const char *kLockDir = "/tmp/lock";

// In the order locks are taken; closed by a row whose bit is 0.
extern KLIBFILELOCK gLockTable[];

// Locks whose files root's writers take and only root writes
// (/etc/kestinfo.conf, the account and group files, the share store and
// smb.conf, host settings, exports, AFP settings, the storage map, service
// control, domain joins). Their lock files are root's 0600, so no other user can open one
// and hold root's writers off. A process of another user that asks for one
// shared reads without it: every writer of those files replaces them whole.
// The other locks stay 0644: the appliance's user-side daemons take some of
// them (the FTP and SFTP current-connection logs).
inline constexpr unsigned kRootOnlyBits = 0x800u | 0x10u | 0x20u | 0x100u | 0x40u | 0x200u | 0x1000u |
                                          0x4000u | 0x400000u | 0x1000000u;
inline constexpr bool RootOnly(unsigned bit) { return (bit & kRootOnlyBits) != 0; }
inline constexpr mode_t kRootOnlyMode = 0600;
inline constexpr mode_t kOpenMode = 0644;

// /tmp is world-writable: only a real directory of root (or of this very
// user) may carry the locks, never a link planted by someone else. Root
// trusts no folder of root's that is being taken over.
bool LockDirTrusted(const struct stat &st);

// The lock folder opened without following a link, when it is trusted; else
// -1. Lock files are opened in it, never through the path: a link planted at
// /tmp/lock after the folder was checked would lead them anywhere.
int OpenTrustedDir();

// KLIBCFileLockCheckDir for a caller that waits timeout seconds for its
// lock (-1: without end): root puts its folder in place against users who
// plant at the name for that long, and at least a couple of seconds.
int CheckDirWithin(int timeout);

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
