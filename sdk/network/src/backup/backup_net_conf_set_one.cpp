/*
 * Stores one network backup task as a section of the task file. SectionLoad first looks for the
 * old and new names and fetches the old section if there is one, the setters then lay the record's
 * values over it, and SectionCommit writes the result. Keys not set here, such as a stored
 * task_id, therefore survive a replace.
 */
#include "backup_internal.h"
#include "kest/err.h"

int KESTNetBkpConfSetOne(const char *szOldName, const KESTNETBKPCONF *pConf)
{
    if (pConf == nullptr || !kbkp::NameValid(pConf->szName)) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    kbkp::SectionWrite w;
    // Makes SectionCommit narrow an existing file to 0600 before the passwords are written to it.
    w.fSecret = true;
    if (kbkp::SectionLoad(SZF_NETBKP_CONF, szOldName, pConf->szName, &w) != 0) return -1;
    kbkp::SectionSet(&w, "bkp_server", pConf->szBkpServer);
    kbkp::SectionSet(&w, "bkp_ip", pConf->szBkpIp);
    kbkp::SectionSet(&w, "bkp_auth_user", pConf->szAuthUser);
    kbkp::SectionSet(&w, "server_pass", pConf->szServerPass);
    kbkp::SectionSet(&w, "last_bkp_time", pConf->szLastBkpTime);
    kbkp::SectionSet(&w, "bkp_module", pConf->szBkpModule);
    kbkp::SectionSet(&w, "server_pass2", pConf->szServerPass2);
    kbkp::SectionSet(&w, "bkp_folders", pConf->szBkpFolders);
    kbkp::SectionSet(&w, "bkp_apps", pConf->szBkpApps);
    kbkp::SectionSet(&w, "last_bkp_user", pConf->szLastBkpUser);
    // Any other version sets no data_version: a replaced section keeps its stored value, a new one
    // has none, and the write still goes on.
    if (pConf->iDataVersion == 1 || pConf->iDataVersion == 2)
        kbkp::SectionSet(&w, "data_version", pConf->iDataVersion == 2 ? "zem_3_1" : "zem_3_0");
    else
        BkpSyslog(0, 2, "%s:%d invalid data format", KLIB_SRC, __LINE__);
    kbkp::SectionSetInt(&w, "last_bkp_status", pConf->iLastBkpStatus);
    kbkp::SectionSetInt(&w, "ssh", pConf->iSsh);
    kbkp::SectionSetInt(&w, "data_compression", pConf->iCompression);
    kbkp::SectionSetInt(&w, "server_type", pConf->iServerType);
    kbkp::SectionSetInt(&w, "blockbkp", pConf->iBlockBkp);
    kbkp::SectionSetInt(&w, "incrbkp", pConf->iIncrBkp);
    kbkp::SectionSetInt(&w, "bandwidthlimit", pConf->iBandwidthLimit);
    kbkp::SectionSetInt(&w, "maxConfVersion", pConf->iMaxConfVersion);
    return kbkp::SectionCommit(SZF_NETBKP_CONF, szOldName, pConf->szName, &w, 2);
}
