#include <cerrno>
#include <syslog.h>

#include "kest/file_lock.h"
#include "kest/proc.h"
#include "notify_internal.h"

namespace knotify {

bool DetachChild()
{
    int r = KLIBCProcForkNoWaitChild();
    if (r < 0) {
        int err = errno;
        syslog(LOG_ERR, "%s:%d Failed to fork(). errno=[%d/%m]", KLIB_SRC, __LINE__, err);
        return false;
    }
    if (r > 0) return false;
    // The caller's named-lock holds are not the child's.
    KLIBCFileLockCloseAll();
    return true;
}

} // namespace knotify
