/*
 * Runs ListNamesBuild on pPWDName with a passwd tail holding ids of -1 and empty gecos, home and
 * shell.
 */
#include "kest/err.h"
#include "user_internal.h"

int kuser::UserDBLDAPBuild(KESTUSERDB *pDb)
{
    return ListNamesBuild(KLIB_SRC, pDb->pPWDName, kLdapUser, true, "user", ":x:-1:-1:::", 492,
                          "LDAP user build nothing");
}
