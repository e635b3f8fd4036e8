#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

#include "kest/ea.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/index.h"
#include "kest/plat_time.h"
#include "kest/share.h"
#include "index/index_internal.h"
#include "share/share_internal.h"

namespace {

constexpr int kAttempts = 16;

struct HeldShare {
    KESTSHARE *p = nullptr;
    HeldShare() = default;
    HeldShare(const HeldShare &) = delete;
    HeldShare &operator=(const HeldShare &) = delete;
    ~HeldShare() { KESTShareFree(p); }
};

// The share holding the absolute path, looked up once for every test of the
// call; NULL when none does.
KESTSHARE *HoldingShare(const std::string &abs)
{
    KESTSHARE *p = nullptr;
    if (KESTShareGetByAttrStr(abs.c_str(), 1, &p) < 0) {
        KESTShareFree(p);
        return nullptr;
    }
    return p;
}

bool Indexes(const KESTSHARE *p) { return p != nullptr && (p->status & KEST_SHARE_ST_FILEINDEX); }

bool FindexPathInRecycle(const std::string &abs, const KESTSHARE *p)
{
    return p != nullptr && kshare::BeginsWithComponent(kindex::RelativePath(abs, p->szPath), "#recycle");
}

// The absolute form, refused (logged, or in the error record) when it is no
// path a queue line may hold: the indexer reads one change per line.
bool UsablePath(const char *szPath, std::string *pAbs)
{
    *pAbs = kindex::FindexAbsPathGet(szPath);
    if (pAbs->empty() || !kindex::FindexPathIsValid(*pAbs)) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return false;
    }
    if (pAbs->find('\n') != std::string::npos) {
        syslog(LOG_ERR, "%s:%d Path holds a line break, not queued", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return false;
    }
    return true;
}

struct Change {
    int mode;
    std::string path, oldPath; // absolute
    const KESTSHARE *pShare;   // whose queue gets the line
};

// The line of a change, at its exact length; "" for modes that write nothing.
std::string FormatLine(const Change &c)
{
    std::string_view rel = kindex::RelativePath(c.path, c.pShare->szPath);
    static const char *const kPrefix[] = {nullptr, "a:", "d:", "A:", "N:", "U:", "D:", nullptr, "R:"};
    if (c.mode < 1 || c.mode > 8 || kPrefix[c.mode] == nullptr) return {};
    std::string line = kPrefix[c.mode];
    if (c.mode == 8) return line + "\n";
    line.append(rel);
    if (c.mode == 4) line.append(":").append(kindex::RelativePath(c.oldPath, c.pShare->szPath));
    return line + "\n";
}

// Whether a whole-share request is still pending in the queue or its companion.
bool RebuildPending(const std::string &queue)
{
    for (const std::string &f : {queue + ".tmp", queue}) {
        char buf[8192];
        int r = KLIBCFileGetLine(f.c_str(), "R:", buf, sizeof buf, KLIB_FILE_MATCH_END | KLIB_FILE_MATCH_UPPER);
        if (r > 0 || (r < 0 && KLIBCErrGet() == ERR_BUFFER_TOO_SMALL)) return true;
    }
    return false;
}

enum class Open { kOk, kRetry, kDrop };

// The queue opened for appending: never through a link, never blocking on a
// FIFO, and only a regular file. A queue created here gets 0644 whatever the
// umask: the directory copy runs with umask 0.
Open OpenQueue(const char *szQueue, int *pFd)
{
    constexpr int kFlags = O_RDWR | O_APPEND | O_SYNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = open(szQueue, kFlags);
    if (fd < 0 && errno == ENOENT) {
        fd = open(szQueue, kFlags | O_CREAT | O_EXCL | O_TRUNC, 0644);
        if (fd < 0) {
            syslog(LOG_ERR, "%s:%d Failed to open %s (%s).", KLIB_SRC, __LINE__, szQueue, std::strerror(errno));
            return Open::kRetry;
        }
        if (fchmod(fd, 0644) != 0) {
            syslog(LOG_ERR, "%s:%d Failed to open %s (%s).", KLIB_SRC, __LINE__, szQueue, std::strerror(errno));
            close(fd);
            return Open::kDrop;
        }
    } else if (fd < 0) {
        if (errno == EACCES) return Open::kRetry;
        syslog(LOG_ERR, "%s:%d Failed to open %s (%s).", KLIB_SRC, __LINE__, szQueue, std::strerror(errno));
        return Open::kDrop;
    }
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        syslog(LOG_ERR, "%s:%d Failed to open %s (%s).", KLIB_SRC, __LINE__, szQueue, "not a regular file");
        close(fd);
        return Open::kDrop;
    }
    *pFd = fd;
    return Open::kOk;
}

void Append(const Change &c)
{
    char szQueue[4096];
    if (KESTEAPath(0, c.pShare->szPath, SZ_FINDEX_QUEUE, szQueue, sizeof szQueue) != 0) return;
    int fd = -1;
    for (int attempt = 0; attempt < kAttempts && fd < 0; ++attempt) {
        if (c.mode == KEST_FINDEX_REBUILD && RebuildPending(szQueue)) return;
        Open r = OpenQueue(szQueue, &fd);
        if (r == Open::kDrop) return;
        if (r == Open::kRetry) KPlatSleep(1);
    }
    if (fd < 0) return; // dropped after every attempt
    int rc;
    while ((rc = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
        syslog(LOG_ERR, "%s:%d Failed to lock file. (%s)", KLIB_SRC, __LINE__, std::strerror(errno));
        close(fd);
        return;
    }
    // One write of the whole line: appends of other processes never split it.
    std::string line = FormatLine(c);
    if (!line.empty() && write(fd, line.data(), line.size()) != ssize_t(line.size()))
        syslog(LOG_ERR, "%s:%d Failed to write data. (%s)", KLIB_SRC, __LINE__, std::strerror(errno));
    if (flock(fd, LOCK_UN) != 0)
        syslog(LOG_ERR, "%s:%d Failed to unlock file. (%s)", KLIB_SRC, __LINE__, std::strerror(errno));
    close(fd);
}

} // namespace

void KESTFindexAdd(const char *szPath, const char *szOldPath, int mode)
{
    if (!IndexSupportFlagsLoad()) {
        KLIB_ERR(ERR_NOT_SUPPORTED);
        return;
    }
    if (szPath == nullptr || (mode == KEST_FINDEX_RENAME && szOldPath == nullptr)) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return;
    }
    std::string abs;
    if (!UsablePath(szPath, &abs)) return;
    HeldShare share;
    share.p = HoldingShare(abs);
    if (!Indexes(share.p)) {
        KLIB_ERR(ERR_NOT_INDEXED);
        return;
    }
    bool inNew = FindexPathInRecycle(abs, share.p);
    std::vector<Change> changes;
    HeldShare oldShare;
    if (mode == KEST_FINDEX_RENAME) {
        std::string absOld;
        if (!UsablePath(szOldPath, &absOld)) return;
        oldShare.p = HoldingShare(absOld);
        bool inOld = FindexPathInRecycle(absOld, oldShare.p);
        bool sameShare = oldShare.p != nullptr && std::strcmp(oldShare.p->szName, share.p->szName) == 0;
        if (inNew && inOld) {
            KLIB_ERR(ERR_BAD_PARAMETERS);
            return;
        }
        if (inNew) {
            changes.push_back({KEST_FINDEX_DELETE_TREE, absOld, {}, oldShare.p});
        } else if (inOld) {
            changes.push_back({KEST_FINDEX_ADD_TREE, abs, {}, share.p});
        } else if (sameShare) {
            changes.push_back({KEST_FINDEX_RENAME, abs, absOld, share.p});
        } else {
            // Relative paths of two shares cannot share one line: the old
            // share loses the entry, the new one gains it.
            changes.push_back({KEST_FINDEX_DELETE_TREE, absOld, {}, oldShare.p});
            changes.push_back({KEST_FINDEX_ADD_TREE, abs, {}, share.p});
        }
    } else {
        if (inNew) {
            KLIB_ERR(ERR_BAD_PARAMETERS);
            return;
        }
        changes.push_back({mode, abs, {}, share.p});
    }
    for (const Change &c : changes)
        if (Indexes(c.pShare)) Append(c);
}
