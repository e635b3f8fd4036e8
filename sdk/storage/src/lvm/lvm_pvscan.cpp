/*
 * Runs "lvm pvscan" through RemovalRun. Any nonzero status becomes ERR_CHILD_FAILED, and the
 * status itself goes only to the log.
 */
#include <syslog.h>

#include "kest/err.h"
#include "kest/lvm.h"
#include "lvm_internal.h"

int KESTLVMPvscan(void)
{
    klvm::Argv argv = {"/sbin/lvm", "pvscan"};
    int status = klvm::RemovalRun(argv);
    if (status != 0) {
        syslog(LOG_ERR, "%s:%d Failed to '%s', errno=[%d]", KLIB_SRC, __LINE__, klvm::CommandText(argv).c_str(),
               status);
        KLIB_ERR(ERR_CHILD_FAILED);
        return -1;
    }
    return 0;
}
