/*
 * Returns 1 only when SFTP is enabled and its daemon is running; a failed configuration read or
 * process check counts as 0.
 */
#include <syslog.h>

#include "kest/ftputil.h"
#include "kest/proc.h"

int SftpIsAlive(void)
{
    KESTSFTPCONF conf;
    if (KESTFTPSftpConfigGet(KEST_SFTP_CONF_SETTINGS, &conf) != 0) {
        syslog(LOG_ERR, "%s (%d) Failed to get SFTP original config.", __func__, __LINE__);
        return 0;
    }
    int alive = conf.fEnabled ? KLIBCProcIsAlive(conf.port == 22 ? "sshd" : "sftpd") : 0;
    KESTFTPSftpConfigFree(&conf);
    return alive == 1 ? 1 : 0;
}
