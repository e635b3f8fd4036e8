#include <unistd.h>

#include "kest/sms.h"
#include "notify_internal.h"

void KESTSmsSendMessageWithoutBlock(const char *szTag, KLIBSZHASH **ppHash, const KESTSMS *pSms, int kind,
                                    int prefixMode)
{
    if (szTag == nullptr || *szTag == '\0') return;
    if (!knotify::DetachChild()) return;
    KESTSmsSendMessage(szTag, ppHash, pSms, kind, prefixMode);
    // Not exit(): the caller's exit handlers are not the child's to run.
    _exit(0);
}
