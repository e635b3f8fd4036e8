/*
 * Builds the SFTP configuration from the FTP settings, the SFTP keys and the chroot list, with the
 * bits of what choosing the parts. SftpSettingsFill must succeed when asked for, while a chroot
 * list that cannot be had is only logged. After success the record owns heap memory, which the
 * caller releases with KESTFTPSftpConfigFree.
 */
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include "kest/conf.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/ftputil.h"
#include "ftputil_settings.h"

static int SftpSettingsFill(KESTSFTPCONF *pConf)
{
    KESTFTPCONF ftp;
    if (KESTFTPConfigGet(&ftp) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to get ftp config. [0x%04X %s:%d]", KLIB_SRC, __LINE__, KLIBCErrGet(),
               KLIBCErrGetFile(), KLIBCErrGetLine());
        return -1;
    }
    char port[16] = "";
    if (KLIBCFileGetKeyValue(SZF_KEST_INFO, "sftpPort", port, sizeof port, 0) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to get sftpPort of kestinfo.conf. [0x%04X %s:%d]", KLIB_SRC, __LINE__,
               KLIBCErrGet(), KLIBCErrGetFile(), KLIBCErrGetLine());
        return -1;
    }
    char run[8] = "";
    // Unlike the port, a failed read is no error here: it counts as not enabled.
    pConf->fEnabled = KLIBCFileGetKeyValue(SZF_KEST_INFO, "runsftp", run, sizeof run, 0) > 0 &&
                      strcmp(run, "yes") == 0;
    pConf->fUserChroot = ftp.fUserChroot;
    pConf->fAnonymousLogin = ftp.fAnonymousLogin;
    pConf->fAnonymousChroot = ftp.fAnonymousChroot;
    pConf->fXferLog = ftp.fXferLog;
    pConf->port = kftp::DecimalValue(port);
    // Missing text or text without a leading number gives 0 and so port 22; "2222" stays 2222.
    if (pConf->port == 0) pConf->port = 22;
    if (ftp.szAnonymousRoot[0] != '\0') {
        // The record needs its own copy because ftp ends with this function. Without a root the
        // pointer stays NULL.
        pConf->szAnonymousRoot = strdup(ftp.szAnonymousRoot);
        if (pConf->szAnonymousRoot == nullptr) {
            KLIB_ERR(ERR_OUT_OF_MEMORY);
            return -1;
        }
    }
    return 0;
}

int KESTFTPSftpConfigGet(int what, KESTSFTPCONF *pConf)
{
    if (pConf == nullptr) {
        syslog(LOG_ERR, "%s:%d bad parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // Must come before the filling: on failure KESTFTPSftpConfigFree may then meet only NULL or
    // owned pointers.
    memset(pConf, 0, sizeof *pConf);
    if ((what & KEST_SFTP_CONF_SETTINGS) && SftpSettingsFill(pConf) != 0) {
        KESTFTPSftpConfigFree(pConf);
        return -1;
    }
    if (what & KEST_SFTP_CONF_CHROOT) {
        // Without the list the settings still serve: word 8 stays NULL.
        KLIBSZLIST *pList = KLIBCSzListAlloc(1024);
        if (pList == nullptr) {
            syslog(LOG_ERR, "%s:%d Failed to malloc for list. [0x%04X %s:%d]", KLIB_SRC, __LINE__, KLIBCErrGet(),
                   KLIBCErrGetFile(), KLIBCErrGetLine());
        } else if (KESTFTPEnumChrootUser(&pList) < 0) {
            syslog(LOG_ERR, "%s:%d Failed to get chroot user list. [0x%04X %s:%d]", KLIB_SRC, __LINE__,
                   KLIBCErrGet(), KLIBCErrGetFile(), KLIBCErrGetLine());
            // A partly read list is dropped, so callers get a complete list or NULL.
            KLIBCSzListFree(pList);
        } else {
            // Handed over only now, since the enumeration may have moved the block.
            pConf->pChrootUsers = pList;
        }
    }
    return 0;
}
