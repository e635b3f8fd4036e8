#include <sys/stat.h>
#include <syslog.h>

#include <cerrno>
#include <cstdio>

#include "group_internal.h"
#include "kest/err.h"
#include "kest/group.h"

// The modification time of a source file, from its stream when given. A
// missing /etc/group_desc is time 0, so its creation is noticed.
static bool GroupSourceTime(FILE *fp, const char *szFile, bool fOptional, time_t *pTime)
{
    struct stat st;
    int r = fp != nullptr ? fstat(fileno(fp), &st) : stat(szFile, &st);
    if (r == 0) {
        *pTime = st.st_mtime;
        return true;
    }
    if (fp == nullptr && fOptional && errno == ENOENT) {
        *pTime = 0;
        return true;
    }
    if (fp == nullptr && errno == ENOENT) {
        KLIB_ERR(ERR_OPEN_FAILED);
        return false;
    }
    syslog(LOG_ERR, "%s:%d stat [%s] failed!! errno=%d/%m", KLIB_SRC, __LINE__, szFile, errno);
    KLIB_ERR(ERR_STAT_FAILED);
    return false;
}

int GroupDbConfSyncTimeSet(KESTGROUPDB *pDb, FILE *fpGroup, FILE *fpDesc)
{
    if (!kgroup::AllOpen(pDb)) return -1;
    time_t tGroup, tDesc;
    if (!GroupSourceTime(fpGroup, SZF_GROUP, false, &tGroup) ||
        !GroupSourceTime(fpDesc, SZF_GROUP_DESC, true, &tDesc))
        return -1;
    KLIBBDB *const trees[3] = {pDb->pGRPGID, pDb->pGRPName, pDb->pGRPDesc};
    const time_t times[3] = {tGroup, tGroup, tDesc};
    for (int i = 0; i < 3; ++i)
        if (KLIBCBdbConfSyncTimeSet(trees[i], times[i]) != 0) {
            syslog(LOG_ERR, "%s:%d KLIBCBdbConfSyncTimeSet() failed!! kesterr=0x%04X", KLIB_SRC, __LINE__,
                   KLIBCErrGet());
            return -1;
        }
    return 0;
}
