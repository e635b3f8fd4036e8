#include <strings.h>

#include "kest/err.h"
#include "kest/user.h"
#include "user_internal.h"

// The list of a user without a record, sorted in byte order; a failed push
// leaves it as far as it got, unsorted.
static KLIBSZLIST *UserPrivilegeDefaultList()
{
    static const char *const kDefault[] = {"KEST.Rsync", "KEST.FTP", "KEST.WebDav", "KEST.KWD.App.Brovix3.Instance"};
    KLIBSZLIST *list = KLIBCSzListAlloc(512);
    if (list == nullptr) return nullptr;
    for (const char *id : kDefault)
        if (KLIBCSzListPush(&list, id) < 0) return list;
    KLIBCSzListSort(list, KLIBSZLIST_SORT_BYTE);
    return list;
}

KLIBSZLIST *KLIBUserPrivilegeGet(const char *szUserName)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szUserName)) return nullptr;
    if (strcasecmp(szUserName, "admin") == 0 || strcasecmp(szUserName, "guest") == 0) return nullptr;
    KLIBSZLIST *list = nullptr;
    int r = kuser::WithUserDb([&](KESTUSERDB *db) {
        list = KLIBCListDBGet1(db->pPWDAppPriv, szUserName, 0);
        // Only a missing record means the defaults: a damaged one grants nothing.
        if (list == nullptr && KLIBCErrGet() == ERR_NOT_FOUND) list = UserPrivilegeDefaultList();
        return list != nullptr ? 0 : -1;
    });
    if (r != 0) {
        KLIBCSzListFree(list);
        return nullptr;
    }
    return list;
}
