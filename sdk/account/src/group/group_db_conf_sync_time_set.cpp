/*
 * Stamps the three group trees with the state of the text files they mirror. Each file is examined
 * through its open stream when the caller has one, otherwise by path. The id and name trees take
 * the state of the group file, the description tree that of the description file.
 */
#include <sys/stat.h>
#include <syslog.h>

#include <cerrno>
#include <cstdio>

#include "group_internal.h"
#include "kest/err.h"
#include "kest/group.h"
#include "kestcore/bdb_stamp.h"

// The state of a source file, from its stream when given. A missing
// /etc/group_desc is no state (time 0), so its creation is noticed.
static bool GroupSourceStat(FILE *fp, const char *szFile, bool fOptional, struct stat *pst, bool *pfMissing)
{
    *pfMissing = false;
    // fstat describes the very file behind the stream, even if a rename has since put another one
    // at the path.
    int r = fp != nullptr ? fstat(fileno(fp), pst) : stat(szFile, pst);
    if (r == 0) return true;
    if (fp == nullptr && fOptional && errno == ENOENT) {
        *pfMissing = true;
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
    struct stat stGroup, stDesc;
    bool noGroup, noDesc;
    // Both files are examined before the first stamp is written, so a failed stat leaves the old
    // stamps in place.
    if (!GroupSourceStat(fpGroup, SZF_GROUP, false, &stGroup, &noGroup) ||
        !GroupSourceStat(fpDesc, SZF_GROUP_DESC, true, &stDesc, &noDesc))
        return -1;
    KLIBBDB *const trees[3] = {pDb->pGRPGID, pDb->pGRPName, pDb->pGRPDesc};
    // A null state stands for a missing description file, in which case stDesc was never filled
    // in.
    const struct stat *const states[3] = {&stGroup, &stGroup, noDesc ? nullptr : &stDesc};
    for (int i = 0; i < 3; ++i)
        if (kbdb::SyncStampSet(trees[i], states[i]) != 0) {
            syslog(LOG_ERR, "%s:%d KLIBCBdbConfSyncTimeSet() failed!! kesterr=0x%04X", KLIB_SRC, __LINE__,
                   KLIBCErrGet());
            return -1;
        }
    return 0;
}
