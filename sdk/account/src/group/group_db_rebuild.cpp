#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "account_trees.h"
#include "group_internal.h"
#include "kest/err.h"
#include "kest/group.h"

// Without a mark: a dump killed before it sealed both files (its temporaries
// go), or one of an earlier build, which marked nothing and renamed the group
// file first: the descriptions' temporary alone is such a dump killed between
// its renames, and its rename is finished as that build did.
bool kgroup::DumpFinish()
{
    struct stat st;
    if (lstat(kDumpCommit, &st) == 0) return kacct::DumpMarkSettle(KLIB_SRC, kDumpCommit, kDumpPairs, 2);
    if (lstat(SZF_GROUP_TMP, &st) != 0 && lstat(SZF_GROUP_DESC_TMP, &st) == 0 && S_ISREG(st.st_mode)) {
        if (std::rename(SZF_GROUP_DESC_TMP, SZF_GROUP_DESC) != 0) {
            syslog(LOG_ERR, "%s:%d Rename [%s]->[%s] fail, errno=%d/%m", KLIB_SRC, __LINE__, SZF_GROUP_DESC_TMP,
                   SZF_GROUP_DESC, errno);
            return true;
        }
        syslog(LOG_ERR, "%s:%d finished the rename of [%s] a killed dump left", KLIB_SRC, __LINE__,
               SZF_GROUP_DESC_TMP);
        kacct::SyncDir("/etc");
        return true;
    }
    kacct::ErrKeep keep;
    GROUPIRemoveTempFiles();
    return true;
}

int KESTGroupDBRebuild(void)
{
    // Read from the files as a killed dump would have left them.
    if (!kgroup::DumpFinish()) return -1;
    return kacct::RebuildLive<kgroup::Kind>();
}
