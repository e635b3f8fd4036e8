#include <cerrno>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "kestcore/proc_run.h"
#include "kest/ea.h"
#include "kest/err.h"
#include "kest/index.h"
#include "kest/share.h"
#include "index/index_internal.h"

namespace {

constexpr char kSqlite[] = "/usr/kest/bin/sqlite3";
constexpr char kSchema[] = "/usr/kest/etc.defaults/fileindex.sql";

// The schema's bytes; false when it cannot be read whole.
bool ReadSchema(std::string *pText)
{
    int fd = open(kSchema, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[8192];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) pText->append(buf, size_t(n));
    close(fd);
    return n == 0;
}

// The database's folder as a working folder: whatever else stands there
// (a file, a link) is removed first.
bool DbFolderReady(const std::string &db)
{
    size_t slash = db.rfind('/');
    if (slash == std::string::npos) return false;
    std::string dir = db.substr(0, slash);
    struct stat st{};
    if (lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    unlink(dir.c_str());
    return KESTEAMkdir(1, dir.data()) == 0;
}

void RemoveDb(const std::string &db)
{
    unlink(db.c_str());
    unlink((db + "-journal").c_str());
}

// A new empty index database made from the schema by the SQLite shell,
// without a shell of our own: the path goes as one argv item.
bool CreateDb(const std::string &db)
{
    kproc::RunSpec job;
    job.szProg = kSqlite;
    job.argv = {"sqlite3", db};
    job.cbMax = 4096;
    std::string schema;
    if (!ReadSchema(&schema)) {
        syslog(LOG_ERR, "%s:%d Failed to read %s, errno=%m", KLIB_SRC, __LINE__, kSchema);
        KLIB_ERR(ERR_OPEN_FAILED);
        return false;
    }
    job.stdinText = std::move(schema);
    kproc::RunResult r = kproc::RunCapture(job);
    if (r.status != 0) {
        syslog(LOG_ERR, "%s:%d Failed to create %s, status=%d", KLIB_SRC, __LINE__, db.c_str(), r.status);
        KLIB_ERR(r.status < 0 ? r.code : ERR_CHILD_FAILED);
        RemoveDb(db);
        return false;
    }
    // The indexer runs as root: the file is root's and not writable by others.
    int fd = open(db.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st{};
    bool ok = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && fchown(fd, 0, 0) == 0 && fchmod(fd, 0644) == 0;
    if (fd >= 0) close(fd);
    if (!ok) {
        syslog(LOG_ERR, "%s:%d Failed to set the mode of %s, errno=%m", KLIB_SRC, __LINE__, db.c_str());
        KLIB_ERR(ERR_OPEN_FAILED);
        RemoveDb(db);
    }
    return ok;
}

} // namespace

int KESTShareFindexSet(int enable, const char *szName)
{
    if (szName == nullptr) {
        syslog(LOG_ERR, "%s:%d Invaild Argument (%s)=[%d]\n", KLIB_SRC, __LINE__, "((void *)0) != szName", 0);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (!IndexSupportFileIndex()) {
        KLIB_ERR(ERR_NOT_SUPPORTED);
        return -1;
    }
    KESTSHARE *pShare = nullptr;
    if (KESTShareGet(szName, &pShare) < 0) {
        KESTShareFree(pShare);
        return -1;
    }
    const std::string sharePath = pShare->szPath;
    KESTShareFree(pShare);
    if (std::string_view(sharePath).starts_with("/volumeUSB") || std::string_view(sharePath).starts_with("/volumeSATA"))
        return -1;

    char szPath[4095];
    if (enable == 1) {
        if (KESTShareFindexDbPathGet(szName, szPath, sizeof szPath) < 0) return -1;
        const std::string db = szPath;
        unlink(db.c_str());
        if (!DbFolderReady(db) || !CreateDb(db)) return -1;
        KESTFindexAdd(sharePath.c_str(), nullptr, KEST_FINDEX_REBUILD);
        KESTFindexNotify(szName, 0);
        return 0;
    }
    KESTFindexNotify(szName, 1);
    if (KESTShareFindexDbPathGet(szName, szPath, sizeof szPath) < 0) return -1;
    // Plain unlinks: a link at one of these names goes, its target stays.
    RemoveDb(szPath);
    if (KESTShareFindexQueuePathGet(szName, szPath, sizeof szPath) < 0) return -1;
    unlink(szPath);
    unlink((std::string(szPath) + ".tmp").c_str());
    return 0;
}
