/*
 * Asks KESTGroupIsAdminGroupMember with its cached answer allowed.
 */
#include "kest/group.h"

int KESTGroupIsAdminGroupMemberCached(const char *szUser)
{
    return KESTGroupIsAdminGroupMember(szUser, 0);
}
