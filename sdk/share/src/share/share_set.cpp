#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "kest/afputil.h"
#include "kest/backup_s2s.h"
#include "kest/copy.h"
#include "kest/ea.h"
#include "kest/err.h"
#include "kest/file_lock.h"
#include "kest/index.h"
#include "kest/proc.h"
#include "kest/share.h"
#include "kest/unicode.h"
#include "kestcore/file_rewrite.h"
#include "kestcore/text_control.h"
#include "kestshare/writer_lock.h"
#include "share/share_set_internal.h"
#include "share_move_internal.h"

namespace {

constexpr unsigned kShareLockEx = 70, kShareLockRelease = 64;

struct SetErr {
    unsigned code = KLIBCErrGet();
    const char *file = KLIBCErrGetFile();
    int line = KLIBCErrGetLine();
    void Restore() const
    {
        if (KLIBCErrGet() != code) KLIBCErrSet(code, file, line);
    }
};

bool SetHasControl(const char *sz)
{
    return sz != nullptr && ktext::HasControl(sz);
}

// The path of a share: the move's path check, no working folder (@eaDir,
// @tmp ...) below the volume, and no component beginning or ending with a
// blank: smb.conf's reader trims the value, and "/volume1/pub " would be
// served as another share's folder.
bool SetPathOk(const char *szPath)
{
    if (!kshmove::PathOk(szPath, true)) return false;
    std::string_view rest(szPath + 1);
    rest.remove_prefix(rest.find('/') + 1);
    while (!rest.empty()) {
        const size_t end = rest.find('/');
        const std::string part(rest.substr(0, end));
        if (part.front() == ' ' || part.back() == ' ') return false;
        if (KESTEAIsHiddenDir(part.c_str()) == 1) return false;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return true;
}

// Whether a path could be read as another folder's: two or more blanks in a
// row, or a component of the form "@x@" (an encrypted share's lower folder).
bool SetPathNamesAnother(std::string_view path)
{
    if (path.find("  ") != std::string_view::npos) return true;
    while (!path.empty()) {
        const size_t end = path.find('/');
        const std::string_view part = path.substr(0, end);
        if (part.size() > 2 && part.front() == '@' && part.back() == '@') return true;
        if (end == std::string_view::npos) break;
        path.remove_prefix(end + 1);
    }
    return false;
}

// Whether an entry of a list holds a run of two or more blanks between
// other characters (blanks at an entry's edges read back as they are).
bool SetListHasInnerBlanks(std::string_view list)
{
    while (!list.empty()) {
        const size_t end = list.find(',');
        std::string_view entry = list.substr(0, end);
        const size_t first = entry.find_first_not_of(' '), last = entry.find_last_not_of(' ');
        if (first != std::string_view::npos && entry.substr(first, last - first + 1).find("  ") != std::string_view::npos)
            return true;
        if (end == std::string_view::npos) break;
        list.remove_prefix(end + 1);
    }
    return false;
}

// Input refused before anything runs. 0, -1 with the error record set.
int SetInputCheck(const KESTSHARE *pNew, const KESTSHARE *pOld)
{
    for (const char *sz : {pNew->szName, pNew->szComment, pNew->szPath, pNew->szDenyList, pNew->szRWList,
                           pNew->szROList}) {
        if (SetHasControl(sz)) {
            syslog(LOG_ERR, "%s:%d A control character in share %s", KLIB_SRC, __LINE__, pNew->szName);
            KLIB_ERR(ERR_BAD_PARAMETERS);
            return -1;
        }
    }
    // smb.conf cannot quote a '"': a new comment may not hold one.
    const bool commentNew = pOld == nullptr || pOld->szComment == nullptr ||
                            std::strcmp(pOld->szComment, pNew->szComment != nullptr ? pNew->szComment : "") != 0;
    if (commentNew && pNew->szComment != nullptr && std::strchr(pNew->szComment, '"') != nullptr) {
        syslog(LOG_ERR, "%s:%d A '\"' in the comment of share %s", KLIB_SRC, __LINE__, pNew->szName);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // Nor a '\' at its end, by the rule of every smb.conf section value.
    if (commentNew && pNew->szComment != nullptr && kfile::BadSectionValue(pNew->szComment)) {
        syslog(LOG_ERR, "%s:%d A '\\' ends the comment of share %s", KLIB_SRC, __LINE__, pNew->szName);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // smb.conf quotes a list entry holding a blank; a '"' would end it early.
    for (const char *sz : {pNew->szDenyList, pNew->szRWList, pNew->szROList}) {
        if (sz != nullptr && std::strchr(sz, '"') != nullptr) {
            syslog(LOG_ERR, "%s:%d A '\"' in a user list of share %s", KLIB_SRC, __LINE__, pNew->szName);
            KLIB_ERR(ERR_BAD_PARAMETERS);
            return -1;
        }
    }
    // The SMB server reads '%' in a path or a list as a substitution (%U the
    // user, %S the share ...) and has no escape for it; it reads two blanks
    // inside a quoted entry as one, another account. Refused when new: a
    // stored share keeps what it has.
    const char *const oldLists[] = {pOld != nullptr ? pOld->szDenyList : nullptr,
                                    pOld != nullptr ? pOld->szRWList : nullptr,
                                    pOld != nullptr ? pOld->szROList : nullptr};
    const char *const newLists[] = {pNew->szDenyList, pNew->szRWList, pNew->szROList};
    for (int i = 0; i < 3; ++i) {
        const char *sz = newLists[i];
        if (sz == nullptr || (oldLists[i] != nullptr && std::strcmp(oldLists[i], sz) == 0)) continue;
        if (std::strchr(sz, '%') != nullptr || SetListHasInnerBlanks(sz)) {
            syslog(LOG_ERR, "%s:%d A '%%' or two blanks in a user list of share %s", KLIB_SRC, __LINE__,
                   pNew->szName);
            KLIB_ERR(ERR_BAD_PARAMETERS);
            return -1;
        }
    }
    const bool pathNew = pOld == nullptr || std::strcmp(pOld->szPath, pNew->szPath) != 0;
    if (pathNew && std::strchr(pNew->szPath, '%') != nullptr) {
        syslog(LOG_ERR, "%s:%d A '%%' in the path of share %s", KLIB_SRC, __LINE__, pNew->szName);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // The server reads a run of blanks inside a path as one blank, so
    // "/volume1/a  b" would serve "/volume1/a b"; and a folder "@x@" is the
    // lower folder holding the encrypted data of a share at "x" beside it.
    if (pathNew && SetPathNamesAnother(pNew->szPath)) {
        syslog(LOG_ERR, "%s:%d Bad path of share %s: %s", KLIB_SRC, __LINE__, pNew->szName, pNew->szPath);
        KLIB_ERR(ERR_BAD_PATH);
        return -1;
    }
    if (!SetPathOk(pNew->szPath)) {
        syslog(LOG_ERR, "%s:%d Bad path of share %s: %s", KLIB_SRC, __LINE__, pNew->szName, pNew->szPath);
        KLIB_ERR(ERR_BAD_PATH);
        return -1;
    }
    // A file with content at a new folder path is someone's data, never replaced.
    struct stat st;
    if ((pOld == nullptr || std::strcmp(pOld->szPath, pNew->szPath) != 0) && lstat(pNew->szPath, &st) == 0 &&
        !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode) && !(S_ISREG(st.st_mode) && st.st_size == 0)) {
        syslog(LOG_ERR, "%s:%d %s is neither a folder nor empty", KLIB_SRC, __LINE__, pNew->szPath);
        KLIB_ERR(ERR_EXISTS);
        return -1;
    }
    return 0;
}

// Step 10: the names against the database. 0, -1.
int SetNameCheck(KESTSHAREDB *pDb, const char *szOldName, const char *szNewName)
{
    char upper[492];
    if (KLIBCUnicodeUTF8StrUpper(szNewName, upper, sizeof upper) < 0) return -1;
    if (upper[0] == '\0') {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // A name a change still recorded holds (its volume away) is not free.
    const bool newStored = KESTShareDBCheckExists(pDb, upper, int(std::strlen(upper)), nullptr, 0) == 1 ||
                           ((szOldName == nullptr || KLIBCUnicodeUTF8StrCaseCmp(szOldName, szNewName) != 0) &&
                            kshareset::MovePendingHolds(szNewName));
    if (szOldName == nullptr) {
        if (newStored) {
            KLIB_ERR(ERR_SHARE_DB);
            return -1;
        }
        return 0;
    }
    if (KLIBCUnicodeUTF8StrCaseCmp(szOldName, szNewName) != 0) {
        if (newStored) {
            KLIB_ERR(ERR_SHARE_DB);
            return -1;
        }
    } else if (!newStored) {
        KLIB_ERR(ERR_SHARE_NOT_FOUND);
        return -1;
    }
    if (KLIBCUnicodeUTF8StrUpper(szOldName, upper, sizeof upper) < 0) return -1;
    if (KESTShareDBCheckExists(pDb, upper, int(std::strlen(upper)), nullptr, 0) != 1) {
        KLIB_ERR(ERR_SHARE_NOT_FOUND);
        return -1;
    }
    return 0;
}

bool SetLockedEnc(const KESTSHARE *p)
{
    return p != nullptr && (p->status & 3) == 3;
}

// After a failed dump of a new share: the record goes again, and the
// folders this call made go while empty.
void SetUndoCreate(KESTSHAREDB *pDb, const KESTSHARE *pNew, bool madeFolder, bool madeLower)
{
    const SetErr err;
    KESTShareDBDelete(pDb, pNew->szName);
    if (madeLower) {
        KESTSHAREENCCTX ctx{};
        std::snprintf(ctx.szName, sizeof ctx.szName, "%s", pNew->szName);
        ctx.pShare = const_cast<KESTSHARE *>(pNew);
        if (KESTShareEncryptionPathGet(&ctx) == 0) rmdir(ctx.szEncPath);
    }
    if (madeFolder) rmdir(pNew->szPath);
    err.Restore();
}

// Whether a path (or an encrypted share's lower folder) is there now.
void SetFoldersThere(const KESTSHARE *p, bool *pFolder, bool *pLower)
{
    struct stat st;
    *pFolder = lstat(p->szPath, &st) == 0;
    *pLower = true;
    if (p->status & KEST_SHARE_ST_ENCRYPTED) {
        KESTSHAREENCCTX ctx{};
        ctx.pShare = const_cast<KESTSHARE *>(p);
        *pLower = KESTShareEncryptionPathGet(&ctx) != 0 || lstat(ctx.szEncPath, &st) == 0;
    }
}

// What follows a change once the lock is released, for the record now
// stored; only logged.
void SetFollowUps(const KESTSHARE *pOld, const KESTSHARE *pNew, bool hadIndex)
{
    const bool indexed = (pNew->status & KEST_SHARE_ST_FILEINDEX) && !SetLockedEnc(pNew);
    const bool aclNow = (pNew->status & KEST_SHARE_ST_ACL_EDIT) && (pOld == nullptr || !(pOld->status & KEST_SHARE_ST_ACL_EDIT));
    if (pOld != nullptr && KESTBackupS2SWatchedShareUpdate(pOld, pNew) != 0)
        syslog(LOG_ERR, "%s:%d Failed to update S2S watched share. remove share:[%s], add share:[%s]", KLIB_SRC,
               __LINE__, pOld->szName, pNew->szName);
    if (indexed && hadIndex) {
        KESTFindexNotify(pNew->szName, 0);
    } else if (indexed && KESTShareFindexSet(1, pNew->szName) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to turn on file indexing of share %s, errno=0x%04X", KLIB_SRC, __LINE__,
               pNew->szName, KLIBCErrGet());
    }
    if (aclNow) KLIBCProcExec("/usr/kest/bin/kestacltool", "-set-share-default-perm", pNew->szPath, nullptr, nullptr);
    if (pOld != nullptr && (pNew->status & KEST_SHARE_ST_MEDIAINDEX) && std::strcmp(pOld->szPath, pNew->szPath) != 0) {
        char va[64], vb[64];
        if (KESTShareVolPathGet(pOld->szPath, va, sizeof va) != 0 || KESTShareVolPathGet(pNew->szPath, vb, sizeof vb) != 0) {
            syslog(LOG_ERR, "%s:%d Illegal path old:[%s], new:[%s]", KLIB_SRC, __LINE__, pOld->szPath, pNew->szPath);
        } else if (std::strcmp(va, vb) != 0) {
            KESTEAIndex(pNew->szPath, nullptr, 3);
        }
    }
}

// The Time Machine share follows a changed record in force, whether or not
// smb.conf could be written; only logged.
void SetTimeMachine(const KESTSHARE *pOld, const KESTSHARE *pNew)
{
    const SetErr err;
    if (KESTAfpTimeMachineSet(pOld->szName, pNew->szName) != 0)
        syslog(LOG_ERR, "%s:%d Failed to rename time machine share: old: %s, new name: %s, errno=0x%04X", KLIB_SRC,
               __LINE__, pOld->szName, pNew->szName, KLIBCErrGet());
    err.Restore();
}

// The share map (made from smb.conf) and the Time Machine share follow a
// written smb.conf; only logged.
void SetMapAndTimeMachine(const KESTSHARE *pOld, const KESTSHARE *pNew)
{
    const SetErr err;
    if (pOld == nullptr) {
        if (KESTShareMapSet(pNew->szName, pNew, nullptr) != 0)
            syslog(LOG_ERR, "%s:%d Failed to set share right map: [%s], errno=0x%04X", KLIB_SRC, __LINE__,
                   pNew->szName, KLIBCErrGet());
    } else {
        // Under the stored name: the map's section was written with it.
        if (KESTShareMapSet(pOld->szName, pNew, nullptr) != 0)
            syslog(LOG_ERR, "%s:%d Failed to set share right map: old name: %s, new name: %s, errno=0x%04X",
                   KLIB_SRC, __LINE__, pOld->szName, pNew->szName, KLIBCErrGet());
        SetTimeMachine(pOld, pNew);
    }
    err.Restore();
}

// The part under the share lock. *pInForce tells whether
// the new record is stored with the data in place (also after a failed
// follow-up of a change or a failed dump of one). 0, -1.
// A change function's record: the stored one as it stands now, changed.
// 0 (*ppNew replaced), 1 nothing to store, -1.
int SetChangeNow(KESTSHAREDB *pDb, const char *szName, const kshareset::Change &fn, KESTSHARE **ppNew)
{
    KESTSHARE *pNow = nullptr;
    if (KESTShareDBGet(pDb, szName, &pNow) != 0) {
        KESTShareFree(pNow);
        return -1;
    }
    KESTSHARE *pChanged = KESTShareAlloc(pNow);
    int rc = pChanged == nullptr ? -1 : fn(pChanged);
    if (rc == 0) rc = SetInputCheck(pChanged, pNow);
    KESTShareFree(pNow);
    if (rc != 0) {
        KESTShareFree(pChanged);
        return rc;
    }
    KESTShareFree(*ppNew);
    *ppNew = pChanged;
    return 0;
}

// The lists a caller passed back as it read them (as they stood when the
// call began) take what is stored now, under the lock: the lock may have
// been taken only after a user rename batch's lists followed (a stored list
// naming the old names would hand each right to whoever holds that name
// now), or after another writer's change. A list the caller changed stays its.
// So do the encryption bits and the everybody-refused bit: read while a
// killed encryption, decryption or move was still recorded, they are that
// change's, which the settle has finished or taken back since; passed back
// unchanged they ask for no change of their own.
int SetListsKept(KESTSHAREDB *pDb, const char *szOldName, const KESTSHARE *pOld, KESTSHARE **ppNew)
{
    // Not stored (any more): the change reports that itself.
    const SetErr err;
    KESTSHARE *pNow = nullptr;
    if (KESTShareDBGet(pDb, szOldName, &pNow) != 0 || pNow == nullptr) {
        KESTShareFree(pNow);
        err.Restore();
        return 0;
    }
    auto same = [](const char *a, const char *b) {
        return std::strcmp(a != nullptr ? a : "", b != nullptr ? b : "") == 0;
    };
    KESTSHARE t = **ppNew;
    bool kept = false;
    for (auto list : {&KESTSHARE::szDenyList, &KESTSHARE::szRWList, &KESTSHARE::szROList})
        if (same(t.*list, pOld->*list) && !same(t.*list, pNow->*list)) {
            t.*list = pNow->*list;
            kept = true;
        }
    for (const uint32_t bits : {uint32_t(KEST_SHARE_ST_LOCKED | KEST_SHARE_ST_ENCRYPTED), uint32_t(KEST_SHARE_ST_FORBIDDEN)})
        if ((t.status & bits) == (pOld->status & bits) && (t.status & bits) != (pNow->status & bits)) {
            t.status = (t.status & ~bits) | (pNow->status & bits);
            kept = true;
        }
    KESTSHARE *pKept = kept ? KESTShareAlloc(&t) : nullptr;
    KESTShareFree(pNow);
    if (!kept) return 0;
    if (pKept == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    KESTShareFree(*ppNew);
    *ppNew = pKept;
    return 0;
}

int SetLocked(const char *szOldName, KESTSHARE **ppNew, const KESTSHARE *pOld, const KESTCOPYOPT *pOpt,
              const kshareset::Change *pFn, bool *pInForce)
{
    *pInForce = false;
    KESTSHAREDB *pDb = KESTShareDBOpenDefault();
    if (pDb == nullptr) {
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    // A change killed midway is finished (or taken back) before this one.
    if (kshareset::MoveFinish(pDb, false) != 0) {
        KESTShareDBClose(pDb);
        return -1;
    }
    if (pFn == nullptr && pOld != nullptr && SetListsKept(pDb, szOldName, pOld, ppNew) != 0) {
        KESTShareDBClose(pDb);
        return -1;
    }
    if (pFn != nullptr) {
        const int now = SetChangeNow(pDb, szOldName, *pFn, ppNew);
        if (now != 0) {
            KESTShareDBClose(pDb);
            return now < 0 ? -1 : 0;
        }
    }
    KESTSHARE *pNew = *ppNew;
    int rc = SetNameCheck(pDb, szOldName, pNew->szName);
    if (rc == 0) {
        pNew->status |= ShareDefaultStatusGet(pNew->szName);
        bool folderWas = true, lowerWas = true, placed = false;
        if (pOld == nullptr) {
            SetFoldersThere(pNew, &folderWas, &lowerWas);
            rc = ShareCreate(pDb, pNew);
            placed = rc == 0;
        } else {
            rc = kshareset::ModifyPlaced(pDb, szOldName, pNew, pOpt, &placed, pFn != nullptr);
        }
        // smb.conf follows the stored record, even when a follow-up failed.
        if (placed) {
            const SetErr first;
            const int placedRc = rc;
            if (kshareset::Dump(pDb) != 0) {
                rc = -1;
                if (pOld == nullptr) {
                    SetUndoCreate(pDb, pNew, !folderWas, !lowerWas);
                    placed = false;
                } else {
                    // The data follows the new record already: the next dump writes it.
                    syslog(LOG_ERR, "%s:%d Failed to write smb.conf after changing share %s to %s", KLIB_SRC,
                           __LINE__, szOldName, pNew->szName);
                    SetTimeMachine(pOld, pNew);
                }
            } else {
                // smb.conf names the folder now: what the change left goes.
                bool clearLeft = false;
                if (kshareset::MoveFinish(pDb, true, &clearLeft) != 0)
                    syslog(LOG_ERR, "%s:%d Failed to finish the change of share %s, kesterr=0x%04X", KLIB_SRC,
                           __LINE__, pNew->szName, KLIBCErrGet());
                if (clearLeft && rc == 0) {
                    KLIB_ERR(ERR_REMOVE_FAILED);
                    rc = -1;
                }
                SetMapAndTimeMachine(pOld, pNew);
            }
            if (placedRc != 0) first.Restore();
        }
        *pInForce = placed;
    }
    KESTShareDBClose(pDb);
    return rc;
}

struct Owned {
    KESTSHARE *p;
    ~Owned() { KESTShareFree(p); }
};

// KESTShareSet, or with pFn the change of the record as stored under the lock.
int SetRun(const char *szOldName, KESTSHARE *pOld, const KESTSHARE *pShare, const KESTCOPYOPT *pOpt,
           const kshareset::Change *pFn)
{
    Owned old{pOld};
    if (SetInputCheck(pShare, pOld) != 0) return -1;
    Owned fresh{KESTShareAlloc(pShare)};
    KESTSHARE *pNew = fresh.p;
    if (pNew == nullptr) return -1;
    if (ShareVolumeCheck(pNew->szPath) != 1 || (pOld != nullptr && ShareVolumeCheck(pOld->szPath) != 1)) return -1;
    const bool wantIndex = pNew->status & KEST_SHARE_ST_FILEINDEX;
    const bool hadIndex = pOld != nullptr && (pOld->status & KEST_SHARE_ST_FILEINDEX);
    if (wantIndex && !hadIndex) {
        const int enough = KESTFindexIsSpaceEnough(pNew->szPath);
        if (enough < 0) return -1;
        if (enough == 0) {
            KLIB_ERR(ERR_WRITE_FAILED);
            return -1;
        }
    }
    // Turned off or paused here; undone when the old record stays.
    bool indexOff = false, indexPaused = false;
    if (hadIndex && !wantIndex) {
        if (KESTShareFindexSet(2, pOld->szName) != 0)
            syslog(LOG_ERR, "%s:%d Failed to turn off file indexing of share %s, errno=0x%04X", KLIB_SRC, __LINE__,
                   pOld->szName, KLIBCErrGet());
        indexOff = true;
    } else if (hadIndex && !SetLockedEnc(pOld)) {
        KESTFindexNotify(pOld->szName, 1);
        indexPaused = true;
    }
    bool inForce = false;
    int rc = -1;
    auto *pPlugin = static_cast<SHAREPLUGINDATA *>(calloc(1, sizeof(SHAREPLUGINDATA)));
    if (pPlugin == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
    } else {
        pPlugin->pOld = pOld;
        pPlugin->pNew = pNew;
        if (KLIBCPluginInit("share", "share_set", &pPlugin->common) != 0) {
            syslog(LOG_ERR, "%s:%d Fail to do plugin init[0x%04X %s:%d]", KLIB_SRC, __LINE__, KLIBCErrGet(),
                   KLIBCErrGetFile(), KLIBCErrGetLine());
        } else {
            if (SharePluginRun(4, pPlugin) < 0)
                syslog(LOG_ERR, "%s:%d Fail to execute share plugin (PRE)", KLIB_SRC, __LINE__);
            if (kshare::WriterLock(kShareLockEx, kShareLockRelease, 5) != 0) {
                KLIB_ERR(ERR_LOCK_FAILED);
            } else {
                rc = SetLocked(szOldName, &fresh.p, pOld, pOpt, pFn, &inForce);
                pNew = pPlugin->pNew = fresh.p;
                const SetErr err;
                if (KLIBCFileUnlock(kShareLockRelease) != 0) KLIB_ERR(ERR_UNLOCK_FAILED);
                if (inForce) SetFollowUps(pOld, pNew, hadIndex);
                err.Restore();
            }
        }
    }
    const SetErr err;
    if (pPlugin != nullptr) {
        if (pPlugin->common.fInit == 1) {
            pPlugin->result = rc;
            if (SharePluginRun(5, pPlugin) < 0)
                syslog(LOG_ERR, "%s:%d Fail to execute share plugin (POST)", KLIB_SRC, __LINE__);
        }
        if (KLIBCPluginExit(&pPlugin->common) != 0)
            syslog(LOG_ERR, "%s:%d Fail to do plugin exit[0x%04X %s:%d]", KLIB_SRC, __LINE__, KLIBCErrGet(),
                   KLIBCErrGetFile(), KLIBCErrGetLine());
        free(pPlugin);
    }
    if (!inForce && indexOff && KESTShareFindexSet(1, pOld->szName) != 0)
        syslog(LOG_ERR, "%s:%d Failed to turn on file indexing of share %s, errno=0x%04X", KLIB_SRC, __LINE__,
               pOld->szName, KLIBCErrGet());
    if (!inForce && indexPaused) KESTFindexNotify(pOld->szName, 0);
    err.Restore();
    return rc;
}

} // namespace

int KESTShareSet(const char *szOldName, const KESTSHARE *pShare, const KESTCOPYOPT *pOpt)
{
    if (pShare == nullptr || pShare->szName == nullptr || pShare->szPath == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (BlKLIBIsShareName(pShare->szName) != 1) {
        syslog(LOG_ERR, "%s:%d Bad BlKLIBIsShareName with %s", KLIB_SRC, __LINE__, pShare->szName);
        KLIB_ERR(ERR_BAD_SHARE_NAME);
        return -1;
    }
    KESTSHARE *pOld = nullptr;
    if (szOldName != nullptr && KESTShareGet(szOldName, &pOld) < 0) {
        KESTShareFree(pOld);
        return -1;
    }
    return SetRun(szOldName, pOld, pShare, pOpt, nullptr);
}

int kshareset::SetChanged(const char *szName, const Change &fn)
{
    KESTSHARE *pOld = nullptr;
    if (szName == nullptr || KESTShareGet(szName, &pOld) < 0) {
        if (szName == nullptr) KLIB_ERR(ERR_BAD_PARAMETERS);
        KESTShareFree(pOld);
        return -1;
    }
    Owned want{KESTShareAlloc(pOld)};
    const int rc = want.p == nullptr ? -1 : fn(want.p);
    if (rc != 0) {
        KESTShareFree(pOld);
        return rc < 0 ? -1 : 0;
    }
    // Under the stored name: the record keeps it.
    const std::string name = pOld->szName;
    return SetRun(name.c_str(), pOld, want.p, nullptr, &fn);
}
