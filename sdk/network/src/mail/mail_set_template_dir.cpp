/*
 * Sets the template directory text in the caller's mail settings; a null pMail gives -1.
 */
#include "kest/err.h"
#include "kest/mail.h"
#include "notify_internal.h"

int KESTMailSetTemplateDir(KESTMAIL *pMail, const char *szDir)
{
    if (pMail == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    return knotify::ReplaceText(&pMail->szTemplateDir, szDir);
}
