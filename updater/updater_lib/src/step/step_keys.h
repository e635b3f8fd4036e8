// Keys of the steps' settings files: whether a key is there, and the removal
// of a key from /etc/kestinfo.conf under the settings lock (its writes take
// the same lock through KLIBCINFOSetKeyValue).
#pragma once

#include <cerrno>
#include <initializer_list>
#include <utility>
#include <unistd.h>

#include "kest/conf.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/file_lock.h"
#include "kest/szhash.h"

namespace updtstep {

inline constexpr unsigned int kInfoLockExclusive = 2054;
inline constexpr unsigned int kInfoLock = 2048;
inline constexpr int kInfoLockTimeout = 5;

// 1 when the file holds the key, 0 when the file or the key is missing, -1
// when that cannot be told.
inline int KeyPresent(const char *szFile, const char *szKey)
{
    int n = KLIBCFileGetKeyValue(szFile, szKey, nullptr, 0, 0);
    if (n > 0)
        return 1;
    if (n == 0 || (KLIBCErrGet() == ERR_OPEN_FAILED && access(szFile, F_OK) != 0 && errno == ENOENT))
        return 0;
    return -1;
}

// Removes a key of /etc/kestinfo.conf under the settings lock, which every
// writer of that file takes: KLIBCFileRemoveKey's result (lines removed, 0
// with ERR_NOT_FOUND, -1), or -1 when the lock was not had.
inline int InfoKeyRemove(const char *szKey)
{
    if (KLIBCFileLock(kInfoLockExclusive, kInfoLockTimeout) != 0)
        return -1;
    int n = KLIBCFileRemoveKey(SZF_KEST_INFO, szKey);
    if (KLIBCFileUnlock(kInfoLock) != 0)
        return -1;
    return n;
}

// Sets and removes keys of /etc/kestinfo.conf in one rewrite under the
// settings lock, so that values that belong together are never seen apart:
// KLIBCFileSetKeys's result, or -1 when the lock was not had.
inline int InfoKeysSet(KLIBSZHASH *pSet, KLIBSZHASH *pDelete)
{
    if (KLIBCFileLock(kInfoLockExclusive, kInfoLockTimeout) != 0)
        return -1;
    int n = KLIBCFileSetKeys(SZF_KEST_INFO, pSet, pDelete, "%s=\"%s\"\n");
    if (KLIBCFileUnlock(kInfoLock) != 0)
        return -1;
    return n;
}

// The same from lists of keys: a kill leaves all of the changes or none (a
// value and the mark that it was converted, keys that go together). Only the
// first line of a removed key goes. 0, or -1.
inline int InfoKeysWrite(std::initializer_list<std::pair<const char *, const char *>> set,
                         std::initializer_list<const char *> del)
{
    KLIBSZHASH *pSet = KLIBCSzHashAlloc(512);
    KLIBSZHASH *pDel = KLIBCSzHashAlloc(512);
    bool ok = pSet != nullptr && pDel != nullptr;
    for (const auto &[szKey, szValue] : set)
        ok = ok && KLIBCSzHashSetValue(&pSet, szKey, szValue) >= 0;
    for (const char *szKey : del)
        ok = ok && KLIBCSzHashSetValue(&pDel, szKey, "") >= 0;
    ok = ok && InfoKeysSet(pSet, pDel) >= 0;
    KLIBCSzHashFree(pSet);
    KLIBCSzHashFree(pDel);
    return ok ? 0 : -1;
}

enum class KeyMove { kAbsent, kMoved, kWriteFailed, kRemoveFailed };

// Moves the value of szOld (read into cbValue bytes) to szNew in
// /etc/kestinfo.conf. The old key goes only once the new one is stored, so a
// failed write keeps the setting for the next run. kAbsent also for a value
// that cannot be read.
inline KeyMove InfoKeyMove(const char *szOld, const char *szNew, int cbValue)
{
    char szValue[256] = "";
    if (cbValue > int(sizeof szValue) || KLIBCFileGetKeyValue(SZF_KEST_INFO, szOld, szValue, cbValue, 0) <= 0)
        return KeyMove::kAbsent;
    if (KLIBCINFOSetKeyValue(szNew, szValue) != 0)
        return KeyMove::kWriteFailed;
    return InfoKeyRemove(szOld) >= 0 ? KeyMove::kMoved : KeyMove::kRemoveFailed;
}

}  // namespace updtstep
