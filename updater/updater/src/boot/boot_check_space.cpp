#include <algorithm>
#include <sys/statfs.h>
#include <syslog.h>

#include "kest/updt_cksum.h"
#include "updt_boot_internal.h"

using namespace updt_boot;

namespace {

// Bytes a file of `size` bytes takes when written whole on a file system of
// `block`-byte blocks: its data blocks and, past the first twelve, the blocks
// that map them (ext2 keeps one such block per block/4 data blocks).
long long Footprint(long long size, long long block)
{
    const long long n = (size + block - 1) / block;
    const long long perMap = std::max(block / 4, 1LL);
    return (n > 12 ? n + (n + perMap - 1) / perMap + 2 : n) * block;
}

// What the partition holds of a file now (0 when absent).
long long Held(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? (long long)st.st_blocks * 512 : 0;
}

}  // namespace

int KESTBootCheckSpace(void)
{
    struct statfs sfs;
    if (statfs(UPDT_BOOT_MOUNT, &sfs) != 0) {
        const int err = errno;
        const char szWhat[] = "the room on the boot partition at " UPDT_BOOT_MOUNT " cannot be had";
        updt_check::SetFault(UPDT_ERR_NO_SPACE, updt_check::WithErrno(szWhat, err));
        syslog(LOG_ERR, "%s:%d failed to statfs %s", KLIB_SRC, __LINE__, UPDT_BOOT_MOUNT);
        return -1;
    }
    const long long block = sfs.f_bsize > 0 ? (long long)sfs.f_bsize : 512;
    long long room = (long long)sfs.f_bavail * block;
    // Each file is written whole beside the old one (<name>.new) and renamed
    // over it, one at a time, so the old one's room comes back only after.
    // The partition must hold the largest such file on top of what the files
    // replaced before it grew by; a restore writes the old ones back the same
    // way. The checksum list is rewritten so too.
    long long largest = 0, growth = 0;
    bool any = false;
    auto count = [&](const std::string &installed, long long newSize) {
        const long long old = Held(installed);
        const long long written = Footprint(newSize, block);
        // What a killed run left beside it is removed before the write.
        room += Held(installed + ".new");
        largest = std::max({largest, written, old});
        growth += std::max(written - old, 0LL);
    };
    for (int i = 0; i < gUpdt.patchCount; ++i) {
        const UPDTPATCHINFO &row = gUpdt.patchInfo[i];
        if (row.fneedupdate != 1)
            continue;
        any = true;
        struct stat st;
        const long long size = lstat(updt_check::InUpdateDir(row.file).c_str(), &st) == 0 ? st.st_size : row.datalen;
        count(OnBoot(row.file), size);
    }
    struct stat list;
    if (any && lstat(updt_check::InUpdateDir(CKSUM_LIST_NAME).c_str(), &list) == 0 && S_ISREG(list.st_mode))
        count(OnBoot(CKSUM_LIST_NAME), list.st_size);
    const long long need = largest + growth;
    if (room < need) {
        syslog(LOG_ERR, "%s:%d not enough space. %lld", KLIB_SRC, __LINE__, room - need);
        updt_check::SetFault(UPDT_ERR_NO_SPACE, "not enough room on the boot partition at " UPDT_BOOT_MOUNT ": " +
                                                    std::to_string(room / 1024) + " KB free, " +
                                                    std::to_string((need + 1023) / 1024) +
                                                    " KB needed for the images");
        return -1;
    }
    return 0;
}
