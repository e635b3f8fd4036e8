/*
 * Lists the section names of a configuration file and returns their number, passing ownership of
 * the list to the caller on success.
 */
#include <sys/stat.h>
#include <syslog.h>

#include "iscsi_internal.h"
#include "kest/err.h"
#include "kest/file.h"

int ISCSIConfSectionEnum(const char *szFile, KLIBSZLIST **ppList)
{
    if (szFile == nullptr || ppList == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    struct stat st;
    // A missing or non-regular file counts as having no sections. *ppList is not set here, so a
    // caller should start it at null, as ISCSIConfTargetAclsRemove does.
    if (stat(szFile, &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    KLIBSZLIST *list = KLIBCSzListAlloc(1024);
    if (list == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        syslog(LOG_ERR, "%s:%d Failed to KLIBCSzListAlloc, errno=0X%X", KLIB_SRC, __LINE__, KLIBCErrGet());
        return -1;
    }
    int n = KLIBCFileEnumSection(szFile, &list);
    if (n < 0) {
        syslog(LOG_ERR, "%s:%d Failed to KLIBCFileEnumSection %s, errno=0X%X", KLIB_SRC, __LINE__, szFile,
               KLIBCErrGet());
        KLIBCSzListFree(list);
        return -1;
    }
    *ppList = list;
    return n;
}
