// Whether a file (or folder) is still as it was last seen, without reading it
// again: the verdicts of the record store, the lock folder's listing and the
// share lookup's kept store all stand on this.
#pragma once
#include <sys/stat.h>
#include <time.h>

namespace kfile {

// Two looks at a file that saw the same state: device, inode, size, and the
// modification and change times to the nanosecond (a change of mode, owner
// or links stamps the change time too).
inline bool SameState(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The file system stamps a change with the coarse clock (or later), so only
// a state whose change time lies before `start` (read from
// CLOCK_REALTIME_COARSE before the look) cannot change unseen: a change within
// the same tick, or the same second where the file system keeps whole
// seconds, could leave the stamps as they were.
inline bool Settled(const struct timespec &ctim, const struct timespec &start)
{
    if (ctim.tv_nsec == 0)
        return ctim.tv_sec < start.tv_sec;
    return ctim.tv_sec < start.tv_sec || (ctim.tv_sec == start.tv_sec && ctim.tv_nsec < start.tv_nsec);
}

} // namespace kfile
