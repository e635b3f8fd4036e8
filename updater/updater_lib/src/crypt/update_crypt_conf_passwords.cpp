/*
 * Converts the stored passwords of the LDAP browser, printer and mount conf files, the last one
 * section by section. A failed conversion turns the result to -1, but the files and sections after
 * it are still tried.
 */
#include "kest/file.h"
#include "kest/szlist.h"
#include "kest/updt_crypt.h"
#include "step/step_log.h"

int UpdateCryptConfPasswords(void)
{
    int ret = 0;
    if (StrCryptUpdateFileSecKey("/usr/kest/etc/private/ldapbrowser.conf", "root", "bindpw") != 0)
        ret = -1;
    if (StrCryptUpdateFileSecKey("/usr/kest/etc/printer.conf", "Google Cloud Print", "google pass") != 0)
        ret = -1;
    KLIBSZLIST *pList = KLIBCSzListAlloc(1024);
    if (pList == nullptr)
        return -1;
    const char kMountConf[] = "/usr/kest/etc/mount.conf";
    int n = KLIBCFileEnumSection(kMountConf, &pList);
    for (int i = 0; i < n; ++i)
        if (StrCryptUpdateFileSecKey(kMountConf, KLIBCSzListGet(pList, i), "password") != 0)
            ret = -1;
    KLIBCSzListFree(pList);
    return ret;
}
