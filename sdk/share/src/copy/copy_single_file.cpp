/*
 * Copies one file through KESTCopyFile with the umask cleared, then does the optional follow-up
 * work on the source's archive bit and the target's inherited ACL. That work runs only after a
 * successful copy, and its failure does not change the result.
 */
#include <sys/stat.h>
#include <syslog.h>

#include "kest/backup_archive_bit.h"
#include "kest/copy.h"
#include "kest/err.h"
#include "kest/proc.h"

int KESTCopySingleFile(const char *szSrc, const char *szDst, const KESTCOPYOPT *pOpt)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szSrc) || !KLIB_ARG_OK(KLIB_NULL != szDst)) {
        return -1;
    }
    // The copy's modes are set explicitly; the umask must not take bits away.
    mode_t old = umask(0);
    int rc = KESTCopyFile(szSrc, szDst, pOpt, -1, 1);
    umask(old);
    if (rc != 0 || pOpt == nullptr) return rc;
    if (pOpt->cleanArchiveBit) KESTBackupCleanFileArchiveBit(szSrc);
    if (pOpt->enforceAclInherit &&
        KLIBCProcExec("/usr/kest/bin/kestacltool", "-enforce-inherit", szDst, nullptr, nullptr) < 0)
        syslog(LOG_ERR, "%s:%d Failed to enforce ACL inheritance into [%s]", KLIB_SRC, __LINE__, szDst);
    return rc;
}
