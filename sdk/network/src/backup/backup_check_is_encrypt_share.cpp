/*
 * Looks the share up and reduces its status to one answer: 1 when the encrypted bit is set, 0 when
 * not, -1 when the lookup fails.
 */
#include "kest/backup.h"
#include "kest/share.h"

int checkIsEncryptShare(const char *szShare)
{
    KESTSHARE *pShare = nullptr;
    if (szShare == nullptr || KESTShareGet(szShare, &pShare) != 0 || pShare == nullptr) {
        BkpSyslog(0, 0, "%s:%d KESTShareGet[%s] Failed\n", KLIB_SRC, __LINE__, szShare ? szShare : "(null)");
        return -1;
    }
    int enc = (pShare->status & KEST_SHARE_ST_ENCRYPTED) ? 1 : 0;
    KESTShareFree(pShare);
    return enc;
}
