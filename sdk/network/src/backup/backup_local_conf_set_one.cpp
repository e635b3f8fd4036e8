/*
 * Saves one local task: loads its section, sets the record's values in it and commits the result
 * under the record's name.
 */
#include "backup_internal.h"
#include "kest/err.h"

int KESTLocalBkpConfSetOne(const char *szOldName, const KESTLOCALBKPCONF *pConf)
{
    // A name holding ']' or a line break would spoil the section header, so it is refused before
    // anything is loaded.
    if (pConf == nullptr || !kbkp::NameValid(pConf->szName)) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    kbkp::SectionWrite w;
    if (kbkp::SectionLoad(SZF_LOCALBKP_CONF, szOldName, pConf->szName, &w) != 0) return -1;
    // An unknown type, such as the -1 from LocalBuild, is stored as empty text and never used as
    // an index.
    bool known = pConf->iDestType >= 0 && pConf->iDestType <= 4;
    kbkp::SectionSet(&w, "dest_type", known ? kbkp::kDestTypes[pConf->iDestType] : "");
    kbkp::SectionSet(&w, "dest_share", pConf->szDestShare);
    kbkp::SectionSet(&w, "bkp_folders", pConf->szBkpFolders);
    kbkp::SectionSet(&w, "bkp_apps", pConf->szBkpApps);
    kbkp::SectionSet(&w, "last_bkp_time", pConf->szLastBkpTime);
    kbkp::SectionSet(&w, "last_bkp_result", pConf->szLastBkpResult);
    kbkp::SectionSet(&w, "dest_id", pConf->szDestId);
    kbkp::SectionSetInt(&w, "incrbkp", pConf->iIncrBkp);
    kbkp::SectionSetInt(&w, "maxConfVersion", pConf->iMaxConfVersion);
    return kbkp::SectionCommit(SZF_LOCALBKP_CONF, szOldName, pConf->szName, &w, 1);
}
