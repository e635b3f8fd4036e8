/*
 * Adds the built-in SMS tags to the caller's existing hash, then fills in the file from it. The
 * order matters: the file may use the built-in tags.
 */
#include <syslog.h>

#include "kest/err.h"
#include "kest/sms.h"
#include "notify_internal.h"

int SmsTagHashFill(const char *szFile, KLIBSZHASH **ppHash, const char *szSep)
{
    if (szFile == nullptr || ppHash == nullptr || *ppHash == nullptr || szSep == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameter.", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (knotify::SetBuiltinTags(ppHash, knotify::Channel::kSms) != 0) return -1;
    return knotify::FillFile(szFile, *ppHash, szSep);
}
