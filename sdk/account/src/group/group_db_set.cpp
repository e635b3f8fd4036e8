/*
 * Stores a local group in the description, name and id trees, either as a new group or in place of
 * an old one. With an old key, the old description is saved, the old group is deleted and the new
 * records are written, which serves both a changed group and a rename. A reserved group cannot be
 * deleted, so its name record is overwritten under the same key and its id record stays. Steps
 * already done are not undone on failure; the database is marked stale instead.
 */
#include <syslog.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "account_internal.h"
#include "group_internal.h"
#include "kest/err.h"
#include "kest/group.h"

// The description, name and id records of the group; *pfStored once a tree changed.
static int GroupDBSetStore(KESTGROUPDB *pDb, KESTGROUP *pGroup, const std::string &key, bool fIdKept,
                           const char *szOldDesc, size_t cbOldDesc, bool *pfStored)
{
    // Null for a new group or one that had no description; the description tree is then left
    // alone.
    if (szOldDesc != nullptr) {
        // The description moves to the new name: the name, then the old value from its first ':'.
        const char *colon = static_cast<const char *>(std::memchr(szOldDesc, ':', cbOldDesc));
        if (colon == nullptr) {
            KLIB_ERR(ERR_BAD_FORMAT);
            return -1;
        }
        // Renaming dev to ops turns dev:Tools into ops:Tools. strnlen keeps the copy inside the
        // stored value even if it has no NUL.
        std::string desc = std::string(pGroup->szName) + std::string(colon, strnlen(colon, cbOldDesc - size_t(colon - szOldDesc)));
        if (KLIBCBdbSet(pDb->pGRPDesc, key.c_str(), key.size() + 1, desc.c_str(), desc.size() + 1) != 0) return -1;
        *pfStored = true;
    }
    struct group gr;
    if (KESTGroupToUnixGroup(pGroup, &gr) != 0) {
        syslog(LOG_ERR, "%s:%d KESTGroupToUnixGroup failed. kesterr=0x%04X", KLIB_SRC, __LINE__, KLIBCErrGet());
        return -1;
    }
    char *packed = nullptr;
    size_t cbPacked = 0;
    int n = KESTGroupDBPackFromUnix(&gr, &packed, &cbPacked);
    if (n < 0) {
        syslog(LOG_ERR, "%s:%d KESTGroupDBPackFromUnix failed. kesterr=0x%04X", KLIB_SRC, __LINE__, KLIBCErrGet());
        std::free(packed);
        return -1;
    }
    // n already counts the NUL, so the record is stored with its terminator, as the keys are.
    int r = KLIBCBdbSet(pDb->pGRPName, key.c_str(), key.size() + 1, packed, size_t(n));
    std::free(packed);
    if (r != 0) {
        syslog(LOG_ERR, "%s:%d KLIBCBdbSet pGRPName failed, str=%s. kesterr=0x%04X", KLIB_SRC, __LINE__, key.c_str(),
               KLIBCErrGet());
        return -1;
    }
    *pfStored = true;
    // The delete refused this group before it reached the id tree, so the id record is still in
    // place.
    if (fIdKept) return 0;
    const kgroup::IdKey idKey(pGroup->gid);
    // The id record maps the 17-byte id key to the name key. KESTGroupDBDelete looks for this
    // exact pair, so the lengths and the form of both must stay the same in the two places.
    if (KLIBCBdbSet(pDb->pGRPGID, idKey.text, 17, key.c_str(), key.size() + 1) != 0) {
        syslog(LOG_ERR, "%s:%d KLIBCBdbSet pGRPGID failed. kesterr=0x%04X", KLIB_SRC, __LINE__, KLIBCErrGet());
        return -1;
    }
    return 0;
}

int KESTGroupDBSet(KESTGROUPDB *pDb, const char *szOldKey, int cbOldKey, KESTGROUP *pGroup)
{
    // A null szOldKey means a new group, and cbOldKey is then ignored.
    if (!kgroup::AllOpen(pDb) || pGroup == nullptr || (szOldKey != nullptr && cbOldKey < 0)) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (!KESTGroupNameIsValid(pGroup->szName)) {
        KLIB_ERR(ERR_BAD_GROUP_NAME);
        return -1;
    }
    if (UserTypeByName(pGroup->szName) != KEST_USER_TYPE_LOCAL) {
        syslog(LOG_ERR, "%s:%d Cannot set not-local group. group name=[%s]", KLIB_SRC, __LINE__, pGroup->szName);
        return -1;
    }
    try {
        std::string key;
        // The key is the upper-cased name, so Staff and STAFF are one group and a rename that
        // changes only the case keeps its key.
        if (!kacct::UpperKey(pGroup->szName, &key, 129)) {
            syslog(LOG_ERR, "%s:%d KLIBCUnicodeUTF8StrUpper failed, str=%s.", KLIB_SRC, __LINE__, pGroup->szName);
            return -1;
        }
        char *oldDesc = nullptr;
        size_t cbOldDesc = 0;
        bool fIdKept = false, fChanged = false;  // fChanged: a tree was changed
        if (szOldKey != nullptr) {
            const std::string oldKey(szOldKey, size_t(cbOldKey));
            // Must be read before the delete below, which removes this record too. A group without
            // a description is no error.
            if (KLIBCBdbGet(pDb->pGRPDesc, oldKey.c_str(), oldKey.size() + 1, &oldDesc, &cbOldDesc) != 0) {
                KLIBCBdbFree(oldDesc);
                oldDesc = nullptr;
                if (KLIBCErrGet() != ERR_NOT_FOUND) return -1;
            }
            // ERR_GROUP_RESERVED comes back before any record is touched. It is accepted only when
            // the key is unchanged, since a new key would rename a system group.
            if (KESTGroupDBDelete(pDb, oldKey.c_str(), int(oldKey.size())) == 0) {
                fChanged = true;
            } else if (KLIBCErrGet() == ERR_GROUP_RESERVED && oldKey == key) {
                // A system group keeps its name and id; only its members change
                // ("users" too: renaming one of its members changes it).
                fIdKept = true;
            } else {
                // No stale mark is needed here: the delete sets it itself when it stops after the
                // id record is gone.
                KLIBCBdbFree(oldDesc);
                return -1;
            }
        }
        // fChanged may already be true from the delete, so even a failure at the very first write
        // marks the database stale.
        int r = GroupDBSetStore(pDb, pGroup, key, fIdKept, oldDesc, cbOldDesc, &fChanged);
        KLIBCBdbFree(oldDesc);
        // The trees no longer match the files: the next open rebuilds from them.
        if (r != 0 && fChanged) kgroup::MarkStale(pDb);
        return r;
    } catch (const std::bad_alloc &) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
}
