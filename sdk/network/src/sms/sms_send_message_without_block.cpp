#include <cerrno>
#include <syslog.h>
#include <unistd.h>

#include "kest/file_lock.h"
#include "kest/proc.h"
#include "kest/sms.h"

void KESTSmsSendMessageWithoutBlock(const char *szTag, KLIBSZHASH **ppHash, const KESTSMS *pSms, int kind,
                                    int prefixMode)
{
    if (szTag == nullptr || *szTag == '\0') return;
    int r = KLIBCProcForkNoWaitChild();
    if (r < 0) {
        int err = errno;
        syslog(LOG_ERR, "%s:%d Failed to fork(). errno=[%d/%m]", KLIB_SRC, __LINE__, err);
        return;
    }
    if (r > 0) return;
    KLIBCFileLockCloseAll();
    KESTSmsSendMessage(szTag, ppHash, pSms, kind, prefixMode);
    // Not exit(): the caller's exit handlers are not the child's to run.
    _exit(0);
}
