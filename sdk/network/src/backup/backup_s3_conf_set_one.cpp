/*
 * Stores one S3 backup task as a section of its task file, by loading the old section, laying the
 * record's values over it and committing. Fields not set here, such as metadatabkp and
 * dest_directory, keep their stored values on a replace.
 */
#include "backup_internal.h"
#include "kest/err.h"

int KESTNetBkpS3ConfSetOne(const char *szOldName, const KESTNETBKPS3CONF *pConf)
{
    if (pConf == nullptr || !kbkp::NameValid(pConf->szName)) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    kbkp::SectionWrite w;
    // The secret key goes into this file, so SectionCommit must narrow an existing one to 0600
    // first.
    w.fSecret = true;
    if (kbkp::SectionLoad(SZF_NETBKP_S3_CONF, szOldName, pConf->szName, &w) != 0) return -1;
    kbkp::SectionSet(&w, "accesskey", pConf->szAccessKey);
    kbkp::SectionSet(&w, "secretkey", pConf->szSecretKey);
    kbkp::SectionSet(&w, "bucket_name", pConf->szBucketName);
    kbkp::SectionSet(&w, "last_bkp_time", pConf->szLastBkpTime);
    kbkp::SectionSet(&w, "bkp_folders", pConf->szBkpFolders);
    kbkp::SectionSet(&w, "bkp_apps", pConf->szBkpApps);
    kbkp::SectionSetInt(&w, "last_bkp_status", pConf->iLastBkpStatus);
    kbkp::SectionSetInt(&w, "ssh", pConf->iSsh);
    kbkp::SectionSetInt(&w, "incrbkp", pConf->iIncrBkp);
    kbkp::SectionSetInt(&w, "RRS", pConf->iRRS);
    kbkp::SectionSetInt(&w, "maxConfVersion", pConf->iMaxConfVersion);
    return kbkp::SectionCommit(SZF_NETBKP_S3_CONF, szOldName, pConf->szName, &w, 3);
}
