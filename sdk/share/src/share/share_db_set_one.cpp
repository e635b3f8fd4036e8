/*
 * Puts one configuration section into the share database, with the type choosing which parsed form
 * is read. Type 0 builds a share record from the hash and stores that, type 1 stores the string
 * list under the section name, and other types are refused. ShareDBSetOne takes the same path
 * without account lists.
 */
#include <syslog.h>

#include "kest/bdb.h"
#include "kest/err.h"
#include "kest/share.h"
#include "share/share_internal.h"

int ShareDBSetOne(KESTSHAREDB *pDb, KLIBSZLIST *pList, KLIBSZHASH *pHash, const char *szName, int type)
{
    return kshare::SetOne(pDb, pList, pHash, szName, type, nullptr);
}

int kshare::SetOne(KESTSHAREDB *pDb, KLIBSZLIST *pList, KLIBSZHASH *pHash, const char *szName, int type,
                   kacct::ValidLists *pAccounts)
{
    // Both the list and the hash must be given, although each type reads just one of them.
    if (pDb == nullptr || pDb->pBdb == nullptr || pList == nullptr || pHash == nullptr || szName == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (type == 0) {
        if (pHash->nItems <= 0) return -1;
        KESTSHARE *pShare =
            pAccounts != nullptr ? kshare::AllocFromConf(szName, pHash, pAccounts) : ShareAllocFromConf(szName, pHash);
        if (pShare == nullptr) {
            syslog(LOG_ERR, "%s:%d ShareAllocFromConf [%s] failed. kesterr=0x%04X", KLIB_SRC, __LINE__, szName,
                   KLIBCErrGet());
            return -1;
        }
        // Of two names equal but for case, the first stays.
        int ret = KESTShareDBSet(pDb, nullptr, pShare);
        if (ret != 0)
            syslog(LOG_ERR, "%s:%d KESTShareDBSet failed. kesterr=0x%04X", KLIB_SRC, __LINE__, KLIBCErrGet());
        // The record built here is freed whether or not it was stored; the result of the store is
        // returned afterwards.
        KESTShareFree(pShare);
        return ret;
    }
    if (type == 1) {
        if (pList->nItem <= 0) return -1;
        if (KLIBCListDBSet(pDb->pBdb, szName, pList) != 0) {
            syslog(LOG_ERR, "%s:%d KLIBCListDBSet [%s] failed. kesterr=0x%04X", KLIB_SRC, __LINE__, szName,
                   KLIBCErrGet());
            return -1;
        }
        return 0;
    }
    KLIB_ERR(ERR_SECTION);
    syslog(LOG_ERR, "%s:%d section type is unexpected! iSecType=%d", KLIB_SRC, __LINE__, type);
    return -1;
}
