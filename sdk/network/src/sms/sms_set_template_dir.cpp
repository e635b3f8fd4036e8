/*
 * Replaces the template directory in a KESTSMS; the string belongs to the struct, and KESTSmsFree
 * releases it.
 */
#include "kest/err.h"
#include "kest/sms.h"
#include "notify_internal.h"

int KESTSmsSetTemplateDir(KESTSMS *pSms, const char *szDir)
{
    if (pSms == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    return knotify::ReplaceText(&pSms->szTemplateDir, szDir);
}
