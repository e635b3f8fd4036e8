/*
 * Sets winbind for passwd, shadow and group in turn; the first failure stops without rollback.
 */
#include "kest/ldap.h"
#include "kest/win.h"

int WININsswitchWinbindSet(int add)
{
    for (const char *db : {"passwd", "shadow", "group"})
        if (KESTLDAPNssSet(db, "winbind", add) != 0) return -1;
    return 0;
}
