#include <sys/statfs.h>
#include <syslog.h>

#include "updt_boot_internal.h"

using namespace updt_boot;

int KESTBootCheckSpace(void)
{
    struct statfs sfs;
    if (statfs(UPDT_BOOT_MOUNT, &sfs) != 0) {
        syslog(LOG_ERR, "%s:%d failed to statfs %s", KLIB_SRC, __LINE__, UPDT_BOOT_MOUNT);
        return -1;
    }
    // Images are replaced in place: an old copy's room comes back.
    long long room = (long long)sfs.f_bavail * (long long)sfs.f_bsize;
    for (int i = 0; i < gUpdt.patchCount; ++i) {
        const UPDTPATCHINFO &row = gUpdt.patchInfo[i];
        if (row.fneedupdate != 1)
            continue;
        struct stat st;
        if (stat(OnBoot(row.file).c_str(), &st) == 0)
            room += Allocated(st);
        room -= row.datalen;
    }
    if (room < 0) {
        syslog(LOG_ERR, "%s:%d not enough space. %lld", KLIB_SRC, __LINE__, room);
        return -1;
    }
    return 0;
}
