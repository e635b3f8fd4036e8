#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "account_trees.h"
#include "group_internal.h"
#include "kest/err.h"
#include "kest/group.h"

// A dump renames /etc/group_tmp, then /etc/group_desc.tmp, both sealed first.
// The descriptions' temporary without the group file's is therefore a dump
// killed between its renames: the new /etc/group stands beside the old
// descriptions, and the build would lose the new ones. Its rename is finished.
// With /etc/group_tmp still there the dump died before either rename: the old
// files stand, and its temporaries go.
static void FinishKilledDump()
{
    struct stat st;
    if (lstat(SZF_GROUP_TMP, &st) == 0) {
        kacct::ErrKeep keep;
        GROUPIRemoveTempFiles();
        return;
    }
    if (lstat(SZF_GROUP_DESC_TMP, &st) != 0) return;
    if (!S_ISREG(st.st_mode)) {
        kacct::ErrKeep keep;
        GROUPIRemoveTempFiles();
        return;
    }
    if (std::rename(SZF_GROUP_DESC_TMP, SZF_GROUP_DESC) != 0) {
        syslog(LOG_ERR, "%s:%d Rename [%s]->[%s] fail, errno=%d/%m", KLIB_SRC, __LINE__, SZF_GROUP_DESC_TMP,
               SZF_GROUP_DESC, errno);
        return;
    }
    syslog(LOG_ERR, "%s:%d finished the rename of [%s] a killed dump left", KLIB_SRC, __LINE__, SZF_GROUP_DESC_TMP);
    kacct::SyncDir("/etc");
}

int KESTGroupDBRebuild(void)
{
    FinishKilledDump();
    return kacct::RebuildLive<kgroup::Kind>();
}
