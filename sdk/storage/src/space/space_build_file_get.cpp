/*
 * Collects the status files of running space builds into a list. The folder is vetted first, then
 * each file name is parsed for the builder's pid; files of dead builders are deleted and those of
 * live ones read into records. The key list and hash are shared by all reads and freed before
 * returning. The caller receives the list only when the whole scan succeeds.
 */
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string_view>
#include <syslog.h>
#include <unistd.h>

#include "kest/err.h"
#include "kest/proc.h"
#include "kest/space.h"
#include "keststorage/space_build.h"
#include "kestcore/move_aside.h"
#include "space_internal.h"

namespace {

constexpr std::string_view kBuildPrefix = "space_building_";

// "space_building_<pid>_<n>" and anything after: the builder's pid (above
// 0), or 0 for a name that is not a build status file.
int BuildFilePid(std::string_view name)
{
    if (name.substr(0, kBuildPrefix.size()) != kBuildPrefix)
        return 0;
    const char *p = name.data() + kBuildPrefix.size();
    const char *end = name.data() + name.size();
    int pid = 0;
    // "space_building_812_3" gives 812. The error test comes first, so an empty rest of the name
    // is never read through p; a pid too large for int fails there as well.
    auto r = std::from_chars(p, end, pid);
    // Digits only: from_chars would also take a sign.
    if (r.ec != std::errc() || *p == '-' || pid <= 0 || r.ptr == end || *r.ptr != '_')
        return 0;
    const char *q = r.ptr + 1;
    unsigned second = 0;
    // The first character must be a digit, but text after the second number is allowed, as in
    // "space_building_812_3.tmp".
    if (q == end || *q < '0' || *q > '9' || std::from_chars(q, end, second).ec != std::errc())
        return 0;
    return pid;
}

struct DirClose {
    void operator()(DIR *d) const { closedir(d); }
};

}  // namespace

int KESTSpaceBuildFileGet(SPACE_BUILD **ppList)
{
    // The list must start out null, so an earlier one is not overwritten and lost.
    if (ppList == nullptr || *ppList != nullptr) {
        syslog(LOG_DEBUG, "%s:%d Parameter error", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // /tmp is anyone's: only a root-owned folder is read.
    if (!kfile::RootDirAccept(SPACE_TMP_FOLDER, KLIB_SRC)) {
        // No folder means no build is running: success with the list still null.
        if (errno == ENOENT)
            return 0;
        syslog(LOG_DEBUG, "%s:%d Failed to access %s, errno=%m", KLIB_SRC, __LINE__, SPACE_TMP_FOLDER);
        KLIB_ERR(errno == EACCES || errno == ELOOP || errno == ENOTDIR ? ERR_ACCESS_DENIED : ERR_SYSTEM);
        return -1;
    }
    int dirFd = open(SPACE_TMP_FOLDER, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // On success the DIR owns dirFd and closes it, so it is closed by hand only when fdopendir
    // failed.
    std::unique_ptr<DIR, DirClose> dir(dirFd >= 0 ? fdopendir(dirFd) : nullptr);
    if (dir == nullptr) {
        syslog(LOG_DEBUG, "%s:%d Failed to alloc open dir %s, errno=%m", KLIB_SRC, __LINE__, SPACE_TMP_FOLDER);
        KLIB_ERR(errno == ENOENT ? ERR_NOT_EXIST : ERR_OPEN_FAILED);
        if (dirFd >= 0)
            close(dirFd);
        return -1;
    }
    KLIBSZHASH *pHash = KLIBCSzHashAlloc(1024);
    KLIBSZLIST *pKeys = kstor::SpaceBuildKeysAlloc();
    if (pHash == nullptr || pKeys == nullptr) {
        syslog(LOG_DEBUG, "%s:%d Failed to alloc hash, kest_err = 0x%X", KLIB_SRC, __LINE__, KLIBCErrGet());
        KLIBCSzHashFree(pHash);
        KLIBCSzListFree(pKeys);
        return -1;
    }
    SPACE_BUILD *pChain = nullptr;
    int rc = 0;
    while (dirent *ent = readdir(dir.get())) {
        int pid = BuildFilePid(ent->d_name);
        if (pid == 0)
            continue;
        char szPath[64];
        int n = snprintf(szPath, sizeof(szPath), SPACE_TMP_FOLDER "/%s", ent->d_name);
        if (n < 0 || size_t(n) >= sizeof(szPath))
            continue;  // neither read nor deleted: a cut name is another file
        // A builder that is gone can't finish its file, so the leftover is removed through the
        // folder's descriptor.
        if (!KLIBCProcIsPidAlive(pid)) {
            unlinkat(dirfd(dir.get()), ent->d_name, 0);
            continue;
        }
        SPACE_BUILD *pRecord = nullptr;
        // The hash goes in by address, so the pointer freed below is whatever the reader left
        // there.
        int got = kstor::SpaceBuildFileRead(szPath, pKeys, &pHash, &pRecord);
        if (got < 0) {
            rc = -1;
            break;
        }
        // A result of 0 adds no record and the scan goes on.
        if (got > 0)
            KESTSpaceBuildFileObjectPush(&pChain, pRecord);
    }
    KLIBCSzListFree(pKeys);
    KLIBCSzHashFree(pHash);
    // One failed read discards the records gathered so far, and *ppList stays null.
    if (rc < 0) {
        KESTSpaceBuildFileObjectFree(pChain);
        return -1;
    }
    *ppList = pChain;
    return 0;
}
