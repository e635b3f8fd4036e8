#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "account_internal.h"
#include "kest/err.h"
#include "kest/file_lock.h"
#include "kest/user.h"
#include "kest/win.h"
#include "kestcore/file_rewrite.h"
#include "user_internal.h"

namespace {

// A stored value as one line; a line break inside would add lines.
bool DumpLine(FILE *fp, const char *v, size_t cb)
{
    size_t n = strnlen(v, cb);
    if (std::memchr(v, '\n', n) != nullptr || std::memchr(v, '\r', n) != nullptr) {
        KLIB_ERR(ERR_BAD_FORMAT);
        return false;
    }
    if (std::fwrite(v, 1, n, fp) != n || std::fputc('\n', fp) == EOF) {
        KLIB_ERR(ERR_WRITE_FAILED);
        return false;
    }
    return true;
}

// Writes the tree's value of the key as a line; an absent one is skipped
// (logged when szLog is given).
bool DumpValue(FILE *fp, KLIBBDB *pTree, const char *szKey, size_t cbKey, const char *szLog)
{
    char *v = nullptr;
    size_t cb = 0;
    if (KLIBCBdbGet(pTree, szKey, cbKey, &v, &cb) != 0) {
        KLIBCBdbFree(v);
        if (szLog != nullptr) syslog(LOG_ERR, szLog, KLIB_SRC, __LINE__, szKey, KLIBCErrGet());
        return true;
    }
    bool ok = DumpLine(fp, v, cb);
    explicit_bzero(v, cb);
    KLIBCBdbFree(v);
    return ok;
}

// passwd, shadow, kestuser.conf and smbpasswd lines in uid order.
bool DumpUsers(KESTUSERDB *pDb, kfile::FileRewrite *rw)
{
    if (KLIBCBdbCursorSetType(pDb->pPWDUID, KLIBBDB_CURSOR_FIRST) != 0) {
        syslog(LOG_ERR, "%s:%d KLIBCBdbCursorSetType() failed, kesterr=0x%04X", KLIB_SRC, __LINE__, KLIBCErrGet());
        return false;
    }
    for (;;) {
        char *k = nullptr, *v = nullptr;
        size_t ck = 0, cv = 0;
        if (KLIBCBdbCursorGet(pDb->pPWDUID, 1, &k, &ck, &v, &cv) != 0) {
            KLIBCBdbFree(k);
            KLIBCBdbFree(v);
            if (KLIBCErrGet() == ERR_DB_END) return true;
            syslog(LOG_ERR, "%s:%d KLIBCBdbCursorGet() failed! kesterr=0x%04X", KLIB_SRC, __LINE__, KLIBCErrGet());
            return false;
        }
        std::string name(v, strnlen(v, cv));
        KLIBCBdbFree(k);
        KLIBCBdbFree(v);
        if (UserTypeByName(name.c_str()) == KEST_USER_TYPE_LOCAL) {
            const char *key = name.c_str();
            size_t cbKey = name.size() + 1;
            if (!DumpValue(rw[0].Out(), pDb->pPWDName, key, cbKey,
                           "%s:%d KLIBCBdbGet(pUserDb->pPWDName) [%s] failed. kesterr=0x%04X") ||
                !DumpValue(rw[1].Out(), pDb->pPWDShadow, key, cbKey,
                           "%s:%d KLIBCBdbGet(pUserDb->pPWDShadow) [%s] failed. kesterr=0x%04X") ||
                !DumpValue(rw[2].Out(), pDb->pPWDKestser, key, cbKey, nullptr) ||
                !DumpValue(rw[3].Out(), pDb->pPWDSMB, key, cbKey, nullptr))
                return false;
        }
        if (KLIBCBdbCursorSetType(pDb->pPWDUID, KLIBBDB_CURSOR_NEXT) != 0) {
            syslog(LOG_ERR, "%s:%d KLIBCBdbCursorSetType() failed. kesterr=0x%04X", KLIB_SRC, __LINE__, KLIBCErrGet());
            return false;
        }
    }
}

// The privilege file; a domain user of another domain than ours is left out.
bool DumpPrivileges(KESTUSERDB *pDb, FILE *fp)
{
    char name[128], workgroup[128];
    int fDomain = 0;
    bool inDomain = WINIQuery1(name, sizeof name, &fDomain, nullptr) == 0 && fDomain &&
                    KESTWinWorkgroupGet(workgroup, sizeof workgroup) == 0;
    if (KLIBCBdbCursorSetType(pDb->pPWDAppPriv, KLIBBDB_CURSOR_FIRST) != 0) return false;
    for (;;) {
        char *k = nullptr, *v = nullptr;
        size_t ck = 0, cv = 0;
        if (KLIBCBdbCursorGet(pDb->pPWDAppPriv, 1, &k, &ck, &v, &cv) != 0) {
            KLIBCBdbFree(k);
            KLIBCBdbFree(v);
            return KLIBCErrGet() == ERR_DB_END;
        }
        std::string key(k, strnlen(k, ck));
        KLIBSZLIST *list = KLIBCListDBUnpack(v, cv);
        KLIBCBdbFree(k);
        KLIBCBdbFree(v);
        size_t bs = key.find('\\');
        bool skip = inDomain && bs != std::string::npos && key.substr(0, bs) != workgroup;
        bool ok = list != nullptr && (skip || KLIBUserPrivilegeDumpFp(fp, key.c_str(), list) == 0);
        KLIBCSzListFree(list);
        if (!ok) return false;
        if (KLIBCBdbCursorSetType(pDb->pPWDAppPriv, KLIBBDB_CURSOR_NEXT) != 0) return false;
    }
}

int DumpLocked(KESTUSERDB *pDb)
{
    kfile::FileRewrite rw[5];
    for (int i = 0; i < 5; ++i)
        if (uint32_t e = rw[i].BeginFixed(kuser::kDumpFiles[i].target, kuser::kDumpFiles[i].tmp,
                                          kuser::kDumpFiles[i].fPrivate)) {
            syslog(LOG_ERR, "%s:%d fail to open file[%s]", KLIB_SRC, __LINE__, kuser::kDumpFiles[i].tmp);
            KLIB_ERR(e == ERR_OUT_OF_MEMORY ? e : ERR_OPEN_FAILED);
            return -1;
        }
    uint32_t current = 0;
    char *v = nullptr;
    size_t cb = 0;
    if (KLIBCBdbGet(pDb->pPWDUID, "#CURRENT_UID", 12, &v, &cb) == 0 && cb >= 4)
        std::memcpy(&current, v, 4);
    else
        syslog(LOG_ERR, "%s:%d KLIBCBdbGet() failed, kesterr=0x%04X", KLIB_SRC, __LINE__, KLIBCErrGet());
    KLIBCBdbFree(v);
    if (std::fprintf(rw[2].Out(), "#$%s$%d$\n", "_@UID__INDEX@_", int(current)) < 0 ||
        std::fprintf(rw[2].Out(), "%s\n", "# record user misc, format \"user_name:user_privilege:user_mail\"") < 0) {
        KLIB_ERR(ERR_WRITE_FAILED);
        return -1;
    }
    if (!DumpUsers(pDb, rw) || !DumpPrivileges(pDb, rw[4].Out())) return -1;
    // All five on disk before the first one replaces its target.
    for (kfile::FileRewrite &r : rw)
        if (uint32_t e = r.Seal()) {
            syslog(LOG_ERR, "%s:%d fflush failed!! errno=%d/%m", KLIB_SRC, __LINE__, errno);
            KLIB_ERR(e);
            return -1;
        }
    for (int i : kuser::kDumpRenameOrder)
        if (rw[i].RenameSealed() != 0) {
            syslog(LOG_WARNING, "%s:%d rename %s file failed!", KLIB_SRC, __LINE__, kuser::kDumpFiles[i].tmp);
            KLIB_ERR(ERR_RENAME_FAILED);
            return -1;
        }
    kacct::SyncDir("/etc");
    kacct::SyncDir("/usr/kest/etc/private");
    return 0;
}

} // namespace

int KESTUserDBDump(KESTUSERDB *pDb)
{
    if (!kuser::AllOpen(pDb)) return -1;
    // A database marked stale may miss a change: the next open rebuilds it.
    if (kacct::MarkedStale(pDb->pPWDName)) return -1;
    if (KLIBCFileLock(0x16, 5) != 0) {
        KLIB_ERR(ERR_LOCK_FAILED);
        return -1;
    }
    int r = -1;
    try {
        r = DumpLocked(pDb);
    } catch (const std::bad_alloc &) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
    }
    if (r == 0 && UserDbConfSyncTimeSet(pDb) != 0) {
        syslog(LOG_ERR, "%s:%d UserDbConfSyncTimeSet() failed! kesterr=0x%04X", KLIB_SRC, __LINE__, KLIBCErrGet());
        r = -1;
    }
    if (r != 0) {
        unsigned code = KLIBCErrGet();
        const char *file = KLIBCErrGetFile();
        int line = KLIBCErrGetLine();
        KLIBCBdbConfSyncTimeSet(pDb->pPWDName, 0);
        KLIBCErrSet(code, file, line);
    }
    KLIBCFileUnlock(0x10);
    return r;
}
