/*
 * Carries the global recycle bin switch over to "home" and the enumerated shares, then drops its
 * key.
 */
#include "kest/file.h"
#include "kest/share.h"
#include "kest/szlist.h"

int KESTShareRecycleBinConfUpgrade(void)
{
    if (KLIBCFileCheckKeyValue("/etc/kestinfo.conf", "cifs_recycle_bin_enabled", "yes", 0) == 1) {
        KLIBSZLIST *pList = KLIBCSzListAlloc(1024);
        if (pList == nullptr) return -1;
        if (KESTShareEnum(&pList, KEST_SHARE_ENUM_ALL) < 0 || KESTShareRecycleStatusSet("home", 1) < 0) {
            KLIBCSzListFree(pList);
            return -1;
        }
        // The key stays until every share has its bin: a later run finishes.
        for (int i = 0; i < pList->nItem; ++i) {
            if (KESTShareRecycleStatusSet(pList->items[i], 1) != 0) {
                KLIBCSzListFree(pList);
                return -1;
            }
        }
        KLIBCSzListFree(pList);
    }
    // A value other than "yes" also ends here, so the key goes without touching a share's setting.
    KLIBCFileRemoveKey("/etc/kestinfo.conf", "cifs_recycle_bin_enabled");
    return 0;
}
