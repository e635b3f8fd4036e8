/*
 * Reads the 'admin users' setting from the global section of the share database and sorts its
 * entries into groups and users. GroupAdminUsersValue fetches the raw comma-separated value,
 * AdminUsersSplit divides it by the leading @, and KESTGroupDomainAdminListGet pushes the results
 * onto two lists that the caller has already allocated.
 */
#include <syslog.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "group_internal.h"
#include "kest/bdb.h"
#include "kest/err.h"
#include "kest/group.h"
#include "kest/share.h"
#include "kest/str.h"

void kgroup::AdminUsersSplit(std::string_view value, std::vector<std::string> *groups, std::vector<std::string> *users)
{
    // @ops,bob,@dev gives the groups ops and dev and the user bob. Spaces are not trimmed, and an
    // empty entry counts as a user, so an empty value yields one empty user name.
    for (;;) {
        size_t c = value.find(',');
        std::string_view e = value.substr(0, c);
        if (!e.empty() && e[0] == '@')
            groups->emplace_back(e.substr(1));
        else
            users->emplace_back(e);
        if (c == std::string_view::npos) break;
        value.remove_prefix(c + 1);
    }
}

// The value of 'admin users' in the share database's copy of [global];
// false with *pfFound false when no line has it, false with -1 meaning on failure.
static int GroupAdminUsersValue(std::string *value)
{
    // The result is 1 when the setting was found, 0 when no line has it and -1 on failure; value
    // is assigned only in the first case.
    KESTSHAREDB *db = KESTShareDBOpenDefault();
    if (db == nullptr) {
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    KLIBSZLIST *global = KLIBCListDBGet(db->pBdb, "global");
    if (global == nullptr) {
        syslog(LOG_ERR, "%s:%d KLIBCListDBGet(%s) failed (%m)[0x%04X %s:%d]", KLIB_SRC, __LINE__, "global",
               KLIBCErrGet(), KLIBCErrGetFile(), KLIBCErrGetLine());
        KESTShareDBClose(db);
        return -1;
    }
    int found = 0;
    KLIBSZLIST *pair = KLIBCSzListAlloc(1024);
    // Item 0 is not looked at, and the first match ends the loop, so a later repeat of the setting
    // has no effect.
    for (int i = 1; found == 0 && pair != nullptr && i < global->nItem; ++i) {
        KLIBCSzListClear(pair);
        // pair is passed by address and is checked again afterwards: if it comes back null, the
        // loop ends and the test below reports out of memory. Lines with fewer than two parts are
        // skipped.
        if (KLIBCStrSepPair(KLIBCSzListGet(global, i), &pair) < 0 || pair == nullptr || pair->nItem < 2) continue;
        if (std::strcmp(KLIBCSzListGet(pair, 0), "admin users") != 0) continue;
        value->assign(KLIBCSzListGet(pair, 1));
        found = 1;
    }
    if (pair == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        found = -1;
    }
    KLIBCSzListFree(pair);
    KLIBCSzListFree(global);
    KESTShareDBClose(db);
    return found;
}

int KESTGroupDomainAdminListGet(KLIBSZLIST **ppslGroups, KLIBSZLIST **ppslUsers)
{
    if (!KLIB_ARG_OK(KLIB_NULL != ppslGroups) || !KLIB_ARG_OK(KLIB_NULL != *ppslGroups) ||
        !KLIB_ARG_OK(KLIB_NULL != ppslUsers))
        return -1;
    if (*ppslUsers == nullptr) {
        syslog(LOG_ERR, "%s:%d Invaild Argument (%s)=[%d]\n", KLIB_SRC, __LINE__, "NULL != *ppslUsers", 0);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // Cleared before the lookup, so old entries do not survive even when the lookup then fails.
    KLIBCSzListClear(*ppslGroups);
    KLIBCSzListClear(*ppslUsers);
    try {
        std::string value;
        int r = GroupAdminUsersValue(&value);
        // A missing setting is a success with both lists empty; only -1 is a failure.
        if (r <= 0) return r;
        std::vector<std::string> groups, users;
        kgroup::AdminUsersSplit(value, &groups, &users);
        // The push takes the address of the list pointer, so callers should read the list through
        // that pointer afterwards and not through an earlier copy. A failed push leaves the
        // entries added so far in the lists.
        for (const std::string &g : groups)
            if (KLIBCSzListPush(ppslGroups, g.c_str()) < 0) return -1;
        for (const std::string &u : users)
            if (KLIBCSzListPush(ppslUsers, u.c_str()) < 0) return -1;
        return 0;
    } catch (const std::bad_alloc &) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
}
