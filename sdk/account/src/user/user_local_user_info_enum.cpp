/*
 * Builds a linked list of the local users and returns its length. KESTLocalUserInfoEnum appends
 * nodes in walk order, and the caller later releases the list with KESTLocalUserInfoFree. The same
 * function clears a half-built list, so a failed walk leaves a null head.
 */
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "account_internal.h"
#include "kest/err.h"
#include "kest/user.h"
#include "user_internal.h"

int KESTLocalUserInfoEnum(KESTLOCALUSERINFO **ppHead)
{
    if (ppHead == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    *ppHead = nullptr;
    // Points at the link to fill next: the caller's head first, then the last node's pNext, so an
    // empty list needs no special case.
    KESTLOCALUSERINFO **tail = ppHead;
    int count = 0;
    int r = -1;
    try {
        r = kuser::WithUserDb([&](KESTUSERDB *db) {
            return kuser::ListedUsersWalk(db, KEST_USER_TYPE_LOCAL, 4, [&](std::string_view value, uint32_t uid) {
                // name:passwd:uid:gid:...; the gid field must read as an id.
                size_t c3 = value.find(':', value.find(':', value.find(':') + 1) + 1);
                // For "bob:x:1026:100:" c3 is 10, the third colon, and the parse starts at "100:".
                uint32_t gid = 0;
                if (c3 == std::string_view::npos || !kacct::IdParse(value.substr(c3 + 1), &gid)) {
                    KLIB_ERR(ERR_BAD_FORMAT);
                    return false;
                }
                auto *node = static_cast<KESTLOCALUSERINFO *>(std::calloc(1, sizeof(KESTLOCALUSERINFO)));
                const std::string name(value.substr(0, value.find(':')));
                if (node == nullptr || (node->szName = strdup(name.c_str())) == nullptr) {
                    // The node is not linked yet, so the cleanup after the walk would not reach
                    // it.
                    std::free(node);
                    KLIB_ERR(ERR_OUT_OF_MEMORY);
                    return false;
                }
                node->uid = uid;
                node->gid = gid;
                *tail = node;
                tail = &node->pNext;
                ++count;
                return true;
            });
        });
    } catch (const std::bad_alloc &) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        r = -1;
    }
    if (r < 0) {
        KESTLocalUserInfoFree(ppHead);
        return -1;
    }
    return count;
}

void KESTLocalUserInfoFree(KESTLOCALUSERINFO **ppHead)
{
    if (ppHead == nullptr) return;
    for (KESTLOCALUSERINFO *p = *ppHead; p != nullptr;) {
        // Read before the node is freed, since p->pNext is gone afterwards.
        KESTLOCALUSERINFO *next = p->pNext;
        std::free(p->szName);
        std::free(p);
        p = next;
    }
    *ppHead = nullptr;
}
