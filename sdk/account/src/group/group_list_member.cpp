/*
 * Appends a group's members to the caller's list. For "users" they come from the enumeration of
 * local users. For other groups KESTUserGetValidUserList turns the stored members into one
 * comma-separated string, which is split here.
 */
#include <strings.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "account_internal.h"
#include "kest/err.h"
#include "kest/group.h"
#include "kest/user.h"

int KESTGroupListMember(const char *szGroupName, KLIBSZLIST **ppList)
{
    if (szGroupName == nullptr || ppList == nullptr || *ppList == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // "users" holds every local user, whatever /etc/group names.
    if (strcasecmp(szGroupName, "users") == 0) {
        // The users are gathered in a list of their own, so a failed enumeration adds nothing to
        // the caller's.
        KLIBSZLIST *all = KLIBCSzListAlloc(512);
        if (all == nullptr) {
            KLIB_ERR(ERR_OUT_OF_MEMORY);
            return -1;
        }
        int r = KESTUserEnum(&all, KEST_USER_TYPE_LOCAL) < 0 ? -1 : 0;
        for (int i = 0; r == 0 && i < all->nItem; ++i)
            if (KLIBCSzListPush(ppList, KLIBCSzListGet(all, i)) < 0) r = -1;
        KLIBCSzListFree(all);
        return r;
    }
    KESTGROUP *g = nullptr;
    char *list = nullptr;
    size_t cb = 0;
    int r = KESTGroupGet(szGroupName, &g) == 0 &&
                    KESTUserGetValidUserList(const_cast<const char *const *>(g->ppszMember), &list, &cb) == 0
                ? 0
                : -1;
    KESTGroupFree(g);
    if (r == 0) {
        try {
            std::vector<std::string_view> names;
            kacct::CommaSplit(list, false, &names);
            // A failed push sets the result to -1, but the remaining names are still tried.
            for (std::string_view n : names)
                if (!n.empty() && KLIBCSzListPush(ppList, std::string(n).c_str()) < 0) r = -1;
        } catch (const std::bad_alloc &) {
            KLIB_ERR(ERR_OUT_OF_MEMORY);
            r = -1;
        }
    }
    // The split names are views into this string, so it is released only after the loop.
    std::free(list);
    return r;
}
