/*
 * Sets the built-in tags for the mail channel in the caller's hash, then runs FillFile on that
 * hash with the named file.
 */
#include <syslog.h>

#include "kest/err.h"
#include "kest/mail.h"
#include "notify_internal.h"

int MailTagHashFill(const char *szFile, KLIBSZHASH **ppHash)
{
    if (szFile == nullptr || ppHash == nullptr || *ppHash == nullptr) {
        syslog(LOG_ERR, "%s (%d) Bad parameter.", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // Takes the pointer's address, so *ppHash is read again afterwards for FillFile.
    if (knotify::SetBuiltinTags(ppHash, knotify::Channel::kMail) != 0) return -1;
    return knotify::FillFile(szFile, *ppHash, nullptr);
}
