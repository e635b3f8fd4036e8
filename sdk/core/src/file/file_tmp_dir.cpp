#include "kestcore/tmp_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <string_view>

#include "kest/err.h"
#include "kestcore/move_aside.h"

namespace {

// The folder name "<base>.<digits>.XXXXXX" the makers give.
bool MadeName(std::string_view name, std::string_view base)
{
    if (name.substr(0, base.size()) != base || name.size() <= base.size() + 1 || name[base.size()] != '.')
        return false;
    const std::string_view rest = name.substr(base.size() + 1);
    const size_t dot = rest.find('.');
    return dot != 0 && dot != std::string_view::npos && dot <= 9 && rest.size() - dot - 1 == 6 &&
           rest.substr(0, dot).find_first_not_of("0123456789") == std::string_view::npos;
}

// Removes the folder when its maker is gone: the lock its maker holds on the
// folder itself can be had, whatever pid namespace it ran in, and no process
// here has the pid its name carries (a maker of an older build, which holds
// no lock, lives beside us during an update).
void RemoveIfDead(int topFd, const char *szName, std::string_view base, uid_t me)
{
    const std::string_view rest = std::string_view(szName).substr(base.size() + 1);
    pid_t pid = 0;
    for (char c : rest.substr(0, rest.find('.'))) pid = pid * 10 + (c - '0');
    if (pid > 0 && (kill(pid, 0) == 0 || errno != ESRCH)) return;
    const int dir = openat(topFd, szName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return;
    struct stat st {};
    // Held while the folder goes: a maker that locks it only now finds it
    // removed and makes another.
    if (fstat(dir, &st) == 0 && st.st_uid == me && (st.st_mode & 022) == 0 && flock(dir, LOCK_EX | LOCK_NB) == 0)
        kfile::RemoveOwnFolder(topFd, szName);
    close(dir);
}

// The folders of this prefix whose makers are gone.
void RemoveOrphans(std::string_view prefix)
{
    const size_t slash = prefix.rfind('/');
    const std::string parent(slash == 0 ? std::string_view("/") : prefix.substr(0, slash));
    const std::string_view base = prefix.substr(slash + 1);
    DIR *top = opendir(parent.c_str());
    if (top == nullptr) return;
    const int topFd = dirfd(top);
    const uid_t me = geteuid();
    while (const struct dirent *e = readdir(top)) {
        if (!MadeName(e->d_name, base) || (e->d_type != DT_DIR && e->d_type != DT_UNKNOWN)) continue;
        // Only the status of another user's folder is read: anyone may make
        // any number of them, and none is ours to enter. Ours may have been
        // opened to readers (a folder to publish), never to writers.
        struct stat st {};
        if (fstatat(topFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != me ||
            (st.st_mode & 022) != 0)
            continue;
        RemoveIfDead(topFd, e->d_name, base, me);
    }
    closedir(top);
}

} // namespace

namespace kfile {

uint32_t PrivateTmpDir::Make(const char *szPrefix)
{
    RemoveOrphans(szPrefix);
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string tmpl = std::string(szPrefix) + "." + std::to_string(getpid()) + ".XXXXXX";
        if (mkdtemp(tmpl.data()) == nullptr) return ERR_OPEN_FAILED;
        // The lock is on the folder itself, so that no moment exists in which
        // the folder stands without something that says whether it lives.
        const int dir = open(tmpl.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat held {}, now {};
        if (dir >= 0 && flock(dir, LOCK_EX | LOCK_NB) == 0 && fstat(dir, &held) == 0 && held.st_nlink > 0 &&
            lstat(tmpl.c_str(), &now) == 0 && now.st_dev == held.st_dev && now.st_ino == held.st_ino) {
            path_ = tmpl;
            lock_ = dir;
            return 0;
        }
        const int err = errno;
        if (dir >= 0) close(dir);
        // Another process's scan took the folder in the moment between: it is
        // that scan's to remove.
        if (dir >= 0) continue;
        RemoveOwnFolder(AT_FDCWD, tmpl.c_str());
        errno = err;
        return ERR_OPEN_FAILED;
    }
    errno = EWOULDBLOCK;
    return ERR_OPEN_FAILED;
}

void PrivateTmpDir::RemoveDead(const char *szPrefix)
{
    RemoveOrphans(szPrefix);
}

PrivateTmpDir::~PrivateTmpDir()
{
    if (path_.empty()) return;
    const int err = errno;
    RemoveOwnFolder(AT_FDCWD, path_.c_str());
    if (lock_ >= 0) close(lock_);
    errno = err;
}

} // namespace kfile
