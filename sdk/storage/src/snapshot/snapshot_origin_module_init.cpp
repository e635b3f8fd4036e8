/*
 * Clears leftover origin nodes from /dev/mapper once, then leaves a marker file so that later
 * calls return at once. The marker is written last: if the cleanup fails there is none, and the
 * next call tries again. Each path returns 0, so the result does not tell whether the cleanup was
 * done.
 */
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "kest/snapshot.h"
#include "snapshot_internal.h"

namespace {

// Removes the stale origin nodes vol<N>-origin of /dev/mapper: true when
// every one went (or there was no folder).
bool StaleOriginsRemove()
{
    DIR *dir = opendir("/dev/mapper");
    if (dir == nullptr)
        return errno == ENOENT;
    bool ok = true;
    while (struct dirent *e = readdir(dir)) {
        std::string_view name(e->d_name), suffix("-origin");
        // The length test leaves room for at least one digit: "vol-origin" has 10 characters and
        // is skipped, "vol1-origin" has 11 and goes on.
        if (name.size() <= 3 + suffix.size() || name.substr(0, 3) != "vol" ||
            name.substr(name.size() - suffix.size()) != suffix)
            continue;
        std::string_view digits = name.substr(3, name.size() - 3 - suffix.size());
        if (digits.find_first_not_of("0123456789") != std::string_view::npos)
            continue;
        struct stat st;
        if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode))
            continue;
        // A node that vanished meanwhile is as good as removed.
        if (unlinkat(dirfd(dir), e->d_name, 0) != 0 && errno != ENOENT)
            ok = false;
    }
    closedir(dir);
    return ok;
}

}  // namespace

int SnapshotOriginModuleInit(void)
{
    struct stat st;
    if (lstat(SNAPSHOT_ORIGIN_INIT_MARKER, &st) == 0) {
        // Only a regular file owned by root counts as the marker; anything else falls through to
        // the cleanup.
        if (S_ISREG(st.st_mode) && st.st_uid == 0)
            return 0;
    } else if (errno != ENOENT) {
        return 0;
    }
    if (!StaleOriginsRemove())
        return 0;
    // A marker someone else planted does not count: ours replaces it.
    if (unlink(SNAPSHOT_ORIGIN_INIT_MARKER) != 0 && errno != ENOENT)
        return 0;
    // O_EXCL makes the open fail if something took the name since the unlink, instead of writing
    // through it.
    int fd = open(SNAPSHOT_ORIGIN_INIT_MARKER, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
        // Sets the mode regardless of the umask.
        fchmod(fd, 0644);
        close(fd);
    }
    return 0;
}
