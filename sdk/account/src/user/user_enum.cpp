/*
 * Lists account names by walking the name database with a cursor. Each record passes a type mask
 * taken from its key, then the hidden-account rule, and only then reaches the caller's callback,
 * which can stop the walk by returning false. The enumeration pushes the names into the caller's
 * list; used domain users come from a separate call made before the walk, and both add to one
 * count.
 */
#include <strings.h>
#include <syslog.h>

#include <cstring>
#include <new>
#include <string>

#include "account_internal.h"
#include "kest/err.h"
#include "kest/user.h"
#include "kestcore/bdb_head.h"
#include "user_internal.h"

// The rules apply in turn: uid 0 is hidden under any name but root (in any case), local uids below
// 1024 are hidden except 1022, and 1025 shows only while guest support is on.
bool kuser::UserHidden(std::string_view name, KESTUSERTYPE type, uint32_t uid)
{
    const bool root = name.size() == 4 && strncasecmp(name.data(), "root", 4) == 0;
    if (uid == 0 && !root) return true;
    if (type == KEST_USER_TYPE_LOCAL && uid < 1024 && uid != 1022) return true;
    return uid == 1025 && KESTUserGuestSupportGet() == 0;
}

int kuser::ListedUsersWalk(KESTUSERDB *pDb, KESTUSERTYPE mask, unsigned colons,
                           const std::function<bool(std::string_view value, uint32_t uid)> &fn)
{
    if (KLIBCBdbCursorSetType(pDb->pPWDName, KLIBBDB_CURSOR_FIRST) != 0) {
        KLIB_ERR(ERR_ENUM_FAILED);
        return -1;
    }
    // The read buffers serve the whole walk: an allocation per record costs
    // more than the record's read. Only the head of each record is unscrambled.
    char *k = nullptr, *v = nullptr;
    size_t ck = 0, cv = 0;
    // Declared before the loop so that every return below releases the buffers. It takes the
    // addresses because a read can replace the pointers.
    kacct::WalkBuffers release{&k, &v};
    for (;;) {
        // At least three colons are asked for, since the uid follows the second one and is needed
        // for the hidden test.
        if (kbdb::HeadCursorGet(pDb->pPWDName, ':', colons < 3 ? 3 : colons, &k, &ck, &v, &cv) != 0) {
            if (KLIBCErrGet() == ERR_DB_END) return 0;
            KLIB_ERR(ERR_ENUM_FAILED);
            return -1;
        }
        // The step to the next record is set before any continue; otherwise a skipped record would
        // be read again.
        KLIBCBdbCursorSetType(pDb->pPWDName, KLIBBDB_CURSOR_NEXT);
        const KESTUSERTYPE type = UserTypeByName(k);
        if ((type & mask) == 0) continue;
        const std::string_view value(v, strnlen(v, cv));
        const size_t c1 = value.find(':'), c2 = c1 == std::string_view::npos ? c1 : value.find(':', c1 + 1);
        if (c2 == std::string_view::npos) continue;
        uint32_t uid;
        // A record with fewer than two colons is skipped, but an unreadable uid ends the whole
        // walk with -1.
        if (!kacct::IdParse(value.substr(c2 + 1), &uid)) return -1;
        if (UserHidden(value.substr(0, c1), type, uid)) continue;
        if (!fn(value, uid)) return -1;
    }
}

int KESTUserEnum(KLIBSZLIST **ppList, KESTUSERTYPE mask)
{
    if (ppList == nullptr || *ppList == nullptr || (mask & 0xF) == 0) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    try {
        int count = 0;
        if (mask & KEST_USER_TYPE_SHARED_DOMAIN) {
            count = KESTUserPushDomainUserUsed(ppList);
            if (count < 0) return -1;
        }
        std::string name;  // one buffer for every name pushed
        int r = kuser::WithUserDb([&](KESTUSERDB *db) {
            return kuser::ListedUsersWalk(db, mask, 3, [&](std::string_view value, uint32_t) {
                name.assign(value.substr(0, value.find(':')));
                // A failed push stops the walk and makes the result -1; names pushed earlier stay
                // in the caller's list.
                if (KLIBCSzListPush(ppList, name.c_str()) < 0) return false;
                ++count;
                return true;
            });
        });
        return r < 0 ? -1 : count;
    } catch (const std::bad_alloc &) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
}
