#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "account_internal.h"
#include "group_internal.h"
#include "kest/err.h"
#include "kest/group.h"
#include "kestcore/file_rewrite.h"

// The tree's value of the key as one line; a line break inside would add lines.
// An absent value: *pfFound false.
static bool GroupDumpValue(FILE *fp, KLIBBDB *pTree, const std::string &key, bool *pfFound)
{
    char *v = nullptr;
    size_t cb = 0;
    *pfFound = KLIBCBdbGet(pTree, key.c_str(), key.size() + 1, &v, &cb) == 0;
    if (!*pfFound) {
        KLIBCBdbFree(v);
        return true;
    }
    const size_t n = strnlen(v, cb);
    bool ok = !kfile::HasLineBreak(std::string_view(v, n));
    if (!ok)
        KLIB_ERR(ERR_BAD_FORMAT);
    else if (std::fwrite(v, 1, n, fp) != n || std::fputc('\n', fp) == EOF) {
        KLIB_ERR(errno == ENOSPC ? ERR_NO_SPACE : ERR_WRITE_FAILED);
        ok = false;
    }
    KLIBCBdbFree(v);
    return ok;
}

// The index line, then each local group of the id tree (ascending id, groups
// of one id in stored order) with its description.
static bool GroupDumpLines(KESTGROUPDB *pDb, FILE *fpGroup, FILE *fpDesc)
{
    char *v = nullptr;
    size_t cb = 0;
    uint32_t current = 0;
    bool ok = KLIBCBdbGet(pDb->pGRPGID, "#CURRENT_GID", 12, &v, &cb) == 0;
    if (ok && cb != 4) KLIB_ERR(ERR_BAD_FORMAT);
    ok = ok && cb == 4;
    if (ok) std::memcpy(&current, v, 4);  // host order
    KLIBCBdbFree(v);
    if (!ok) return false;
    if (std::fprintf(fpGroup, "#$%s$%d$\n", kgroup::kIndexTag, int32_t(current)) < 0) {
        KLIB_ERR(ERR_WRITE_FAILED);
        return false;
    }
    if (KLIBCBdbCursorSetType(pDb->pGRPGID, KLIBBDB_CURSOR_FIRST) != 0) return false;
    for (;;) {
        char *k = nullptr;
        size_t ck = 0;
        v = nullptr;
        if (KLIBCBdbCursorGet(pDb->pGRPGID, 1, &k, &ck, &v, &cb) != 0) {
            KLIBCBdbFree(k);
            KLIBCBdbFree(v);
            return KLIBCErrGet() == ERR_DB_END;
        }
        const std::string name(v, strnlen(v, cb));
        KLIBCBdbFree(k);
        KLIBCBdbFree(v);
        if (UserTypeByName(name.c_str()) == KEST_USER_TYPE_LOCAL) {
            bool found = false;
            if (!GroupDumpValue(fpGroup, pDb->pGRPName, name, &found)) return false;
            if (!found) {
                syslog(LOG_ERR, "%s:%d KLIBCSzHashGetValue(%s) failed", KLIB_SRC, __LINE__, name.c_str());
                KLIB_ERR(ERR_NOT_FOUND);
                return false;
            }
            if (!GroupDumpValue(fpDesc, pDb->pGRPDesc, name, &found)) return false;
        }
        if (KLIBCBdbCursorSetType(pDb->pGRPGID, KLIBBDB_CURSOR_NEXT) != 0) return false;
    }
}

// Both files are on disk before either replaces its target.
static int GroupDumpFiles(KESTGROUPDB *pDb)
{
    kfile::FileRewrite rw[2];
    for (int i = 0; i < 2; ++i)
        if (uint32_t e = rw[i].BeginFixed(kgroup::kTempFiles[i][1], kgroup::kTempFiles[i][0], false)) {
            syslog(LOG_ERR, "%s:%d Fail to open file[%s]", KLIB_SRC, __LINE__, kgroup::kTempFiles[i][0]);
            KLIB_ERR(e == ERR_OUT_OF_MEMORY ? e : ERR_OPEN_FAILED);
            return -1;
        }
    if (!GroupDumpLines(pDb, rw[0].Out(), rw[1].Out())) return -1;
    for (kfile::FileRewrite &r : rw)
        if (uint32_t e = r.Seal()) {
            syslog(LOG_ERR, "%s:%d fflush() failed!! errno=%d/%m", KLIB_SRC, __LINE__, errno);
            KLIB_ERR(e);
            return -1;
        }
    for (kfile::FileRewrite &r : rw)
        if (r.RenameSealed() != 0) {
            syslog(LOG_ERR, "%s:%d GROUPIRenameTempFiles() failed!! errno=%d/%m", KLIB_SRC, __LINE__, errno);
            KLIB_ERR(ERR_RENAME_FAILED);
            return -1;
        }
    kacct::SyncDir("/etc");
    return 0;
}

int KESTGroupDBDump(KESTGROUPDB *pDb)
{
    if (!kgroup::AllOpen(pDb)) return -1;
    // A database marked stale may hold a half-done change: the next open rebuilds it.
    if (kacct::MarkedStale(pDb->pGRPName)) return -1;
    int r = -1;
    try {
        r = GroupDumpFiles(pDb);
    } catch (const std::bad_alloc &) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
    }
    if (r != 0) {
        // Nothing of a failed dump stays behind in /etc.
        kacct::ErrKeep keep;
        GROUPIRemoveTempFiles();
    } else if (GroupDbConfSyncTimeSet(pDb, nullptr, nullptr) != 0) {
        syslog(LOG_ERR, "%s:%d GroupDbConfSyncTimeSet() failed! kesterr=0x%04X", KLIB_SRC, __LINE__, KLIBCErrGet());
        r = -1;
    }
    // Its callers dump right after their sets: the trees may hold what the files do not.
    if (r != 0) kgroup::MarkStale(pDb);
    return r;
}
