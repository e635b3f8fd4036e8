#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "account_internal.h"
#include "kest/err.h"

namespace {

// What a path names now: "-" when nothing, else device, inode, size and the
// change and modification times (seconds and nanoseconds). A file written
// in place or replaced reads otherwise.
std::string Identity(const char *szPath)
{
    struct stat st {};
    if (lstat(szPath, &st) != 0) return errno == ENOENT ? "-" : "?";
    char buf[192];
    std::snprintf(buf, sizeof buf, "%" PRIu64 ".%" PRIu64 ".%" PRId64 ".%" PRId64 ".%ld.%" PRId64 ".%ld",
                  uint64_t(st.st_dev), uint64_t(st.st_ino), int64_t(st.st_size), int64_t(st.st_ctim.tv_sec),
                  long(st.st_ctim.tv_nsec), int64_t(st.st_mtim.tv_sec), long(st.st_mtim.tv_nsec));
    return buf;
}

// The mark's lines "<tmp identity> <target identity>", one a pair in order;
// false when it is not exactly that.
bool MarkRead(const char *szMark, size_t n, std::vector<std::string> *pTmp, std::vector<std::string> *pTarget)
{
    const int fd = open(szMark, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    std::string text;
    char buf[1024];
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 && st.st_size < 8192;
    for (ssize_t got; ok && (got = read(fd, buf, sizeof buf)) != 0;) {
        if (got < 0) ok = false;
        else text.append(buf, size_t(got));
    }
    close(fd);
    std::string_view rest = text;
    for (size_t i = 0; ok && i < n; ++i) {
        const size_t nl = rest.find('\n');
        const std::string_view line = rest.substr(0, nl);
        const size_t sp = line.find(' ');
        ok = nl != std::string_view::npos && sp != std::string_view::npos && sp > 0 && sp + 1 < line.size();
        if (!ok) break;
        pTmp->emplace_back(line.substr(0, sp));
        pTarget->emplace_back(line.substr(sp + 1));
        rest.remove_prefix(nl + 1);
    }
    return ok && rest.empty();
}

} // namespace

bool kacct::DumpMarkWrite(const char *szMark, const DumpPair *pairs, size_t n)
{
    std::string text;
    for (size_t i = 0; i < n; ++i) text += Identity(pairs[i].tmp) + " " + Identity(pairs[i].target) + "\n";
    const int fd = open(szMark, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool ok = fd >= 0 && text.find('?') == std::string::npos &&
              write(fd, text.data(), text.size()) == ssize_t(text.size()) && fsync(fd) == 0;
    if (fd >= 0 && close(fd) != 0) ok = false;
    if (!ok) {
        syslog(LOG_ERR, "%s:%d fail to open file[%s]", KLIB_SRC, __LINE__, szMark);
        unlink(szMark);
        KLIB_ERR(ERR_OPEN_FAILED);
        return false;
    }
    const std::string dir(szMark, std::strrchr(szMark, '/') - szMark);
    SyncDir(dir.c_str());
    return true;
}

bool kacct::DumpMarkSettle(const char *szSrc, const char *szMark, const DumpPair *pairs, size_t n)
{
    struct stat st {};
    if (lstat(szMark, &st) != 0) return true;
    std::vector<std::string> tmp, target;
    const bool read = MarkRead(szMark, n, &tmp, &target);
    // Finished only when each temporary left is the one sealed and its target
    // the one it was sealed against (a temporary gone was renamed before the kill).
    bool finish = read;
    std::vector<bool> pending(n, false);
    for (size_t i = 0; finish && i < n; ++i) {
        const std::string nowTmp = Identity(pairs[i].tmp);
        if (nowTmp == "-") continue;
        pending[i] = true;
        finish = nowTmp == tmp[i] && Identity(pairs[i].target) == target[i];
    }
    if (finish) {
        for (size_t i = 0; i < n; ++i)
            if (pending[i] && rename(pairs[i].tmp, pairs[i].target) != 0) {
                syslog(LOG_WARNING, "%s:%d rename %s file failed!", szSrc, __LINE__, pairs[i].tmp);
                KLIB_ERR(ERR_RENAME_FAILED);
                return false;
            }
        for (size_t i = 0; i < n; ++i) {
            const std::string dir(pairs[i].target, std::strrchr(pairs[i].target, '/') - pairs[i].target);
            SyncDir(dir.c_str());
        }
    } else {
        syslog(LOG_ERR, "%s:%d a killed dump's files [%s] are not finished: %s, kept as they are", szSrc, __LINE__,
               szMark, read ? "its targets changed since" : "its mark is unreadable");
    }
    // The mark goes first: a temporary without it is never renamed, so a drop
    // killed half-way never turns into half a finish.
    unlink(szMark);
    const std::string dir(szMark, std::strrchr(szMark, '/') - szMark);
    SyncDir(dir.c_str());
    if (!finish)
        for (size_t i = 0; i < n; ++i)
            if (unlink(pairs[i].tmp) != 0 && errno != ENOENT)
                syslog(LOG_ERR, "%s:%d Remove [%s] failed! errno=%d/%m", szSrc, __LINE__, pairs[i].tmp, errno);
    return true;
}
