/*
 * Walks the group database by name and appends to the caller's list the names of the groups whose
 * type is in a mask. KESTGroupEnum checks the arguments and runs GroupEnumWalk on the database
 * that WithGroupDb supplies. The walk returns the number of names it added, or -1. A walk that
 * fails part-way leaves the names already pushed in the list.
 */
#include <strings.h>
#include <syslog.h>

#include <cstring>
#include <new>
#include <string>

#include "account_internal.h"
#include "group_internal.h"
#include "kest/err.h"
#include "kest/group.h"
#include "kestcore/bdb_head.h"

// Whether a walk with the local bit leaves the local group out: ids up to
// 65535 but "users", "administrators" and 102.
bool kgroup::HiddenSystemGroup(std::string_view name, uint32_t gid)
{
    // The length test comes first because a string_view need not end in a NUL. "users" must match
    // exactly, "administrators" matches in any case.
    return gid != 0xFFFFFFFFu && gid <= 65535 && name != "users" &&
           !(name.size() == 14 && strncasecmp(name.data(), "administrators", 14) == 0) && gid != 102;
}

static int GroupEnumWalk(KESTGROUPDB *db, KLIBSZLIST **ppList, KESTUSERTYPE mask)
{
    int count = 0;
    if (KLIBCBdbCursorSetType(db->pGRPName, KLIBBDB_CURSOR_FIRST) != 0) return -1;
    // The read buffers serve the whole walk: an allocation per record costs
    // more than the record's read. Only name, password and gid are
    // unscrambled, not the member list.
    char *k = nullptr, *v = nullptr;
    size_t ck = 0, cv = 0;
    kacct::WalkBuffers release{&k, &v};
    std::string name;
    for (;;) {
        if (kbdb::HeadCursorGet(db->pGRPName, ':', 3, &k, &ck, &v, &cv) != 0) {
            if (KLIBCErrGet() == ERR_DB_END) return count;
            syslog(LOG_ERR, "%s:%d KESTGroupDBGetByCursor error. kesterr=0x%04X", KLIB_SRC, __LINE__, KLIBCErrGet());
            KLIB_ERR(ERR_ENUM_FAILED);
            return -1;
        }
        // The cursor is set to move on before the record is judged, so each continue below goes to
        // the next record instead of reading this one again.
        KLIBCBdbCursorSetType(db->pGRPName, KLIBBDB_CURSOR_NEXT);
        const KESTUSERTYPE type = UserTypeByName(k);
        if ((type & mask) == 0) continue;
        const std::string_view value(v, strnlen(v, cv));
        const size_t c1 = value.find(':'), c2 = c1 == std::string_view::npos ? c1 : value.find(':', c1 + 1);
        // A record needs two colons: in "staff:x:1000" c1 is 5, c2 is 7 and the gid text starts at
        // 8. A record with fewer is skipped, but a gid that does not parse ends the walk.
        if (c2 == std::string_view::npos) continue;
        uint32_t gid;
        if (!kacct::IdParse(value.substr(c2 + 1), &gid)) return -1;
        name.assign(value.substr(0, c1));
        // Gid 0 is accepted for "root" alone.
        if (gid == 0 && strcasecmp(name.c_str(), "root") != 0) continue;
        if ((mask & KEST_USER_TYPE_LOCAL) && type == KEST_USER_TYPE_LOCAL && kgroup::HiddenSystemGroup(name, gid))
            continue;
        if (KLIBCSzListPush(ppList, name.c_str()) < 0) {
            syslog(LOG_ERR, "%s:%d KLIBCSzListPush error. kesterr=0x%04X", KLIB_SRC, __LINE__, KLIBCErrGet());
            return -1;
        }
        ++count;
    }
}

int KESTGroupEnum(KLIBSZLIST **ppList, KESTUSERTYPE mask)
{
    if (ppList == nullptr || *ppList == nullptr ||
        (mask & (KEST_USER_TYPE_LOCAL | KEST_USER_TYPE_DOMAIN | KEST_USER_TYPE_LDAP)) == 0) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    try {
        return kgroup::WithGroupDb([&](KESTGROUPDB *db) { return GroupEnumWalk(db, ppList, mask); });
    } catch (const std::bad_alloc &) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
}
