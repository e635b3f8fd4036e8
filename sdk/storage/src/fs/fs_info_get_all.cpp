/*
 * Fills one slot per listed mount point with a record built from the mount table and statfs. The
 * table is read once from top to bottom, and each entry whose folder is in the list replaces what
 * its slot held. Slots keep the order of the list, and an empty slot means nothing usable was
 * found there. The caller frees the records and then the array.
 */
#include <cstdlib>
#include <cstring>
#include <sys/statfs.h>
#include <syslog.h>

#include "fs_internal.h"
#include "kest/err.h"
#include "kest/fs.h"
#include "keststorage/storage_text.h"

// The record of one mount-table entry at that list slot's mount point;
// nullptr (the slot stays empty) when statfs fails or the type is unknown.
static FS_INFO *FsInfoOfEntry(const char *szMountPoint, const mntent *pEnt, bool *pOom)
{
    FS_INFO *info = static_cast<FS_INFO *>(calloc(1, sizeof(FS_INFO)));
    if (info == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to calloc for %s", KLIB_SRC, __LINE__, szMountPoint);
        *pOom = true;
        return nullptr;
    }
    snprintf(info->szMountPoint, sizeof info->szMountPoint, "%s", szMountPoint);
    snprintf(info->szDevice, sizeof info->szDevice, "%s", pEnt->mnt_fsname);
    info->access = kfs::OptionsReadOnly(pEnt->mnt_opts) ? FS_ACCESS_RO : FS_ACCESS_RW;
    struct statfs st;
    if (statfs(szMountPoint, &st) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to statfs %s", KLIB_SRC, __LINE__, szMountPoint);
        free(info);
        return nullptr;
    }
    // Both factors are widened first, so the product cannot overflow 32 bits. f_bavail counts the
    // blocks open to unprivileged users, without those reserved for root.
    info->availBytes = uint64_t(st.f_bavail) * uint64_t(st.f_bsize);
    info->totalBytes = uint64_t(st.f_blocks) * uint64_t(st.f_bsize);
    // ext3 and ext4 share one statfs magic, so only the mount table's name tells them apart. The
    // mask drops the sign extension a signed f_type gets for values such as 0xFF534D42.
    info->type = strcmp(pEnt->mnt_type, "ext4") == 0 ? FS_TYPE_EXT4
                                                     : kstor::FsTypeFromMagic(uint64_t(st.f_type) & 0xFFFFFFFFu);
    if (info->type == FS_TYPE_UNKNOWN) {
        free(info);
        return nullptr;
    }
    return info;
}

int FSInfoGetAll(const KLIBSZLIST *pList, FS_INFO ***pppInfo)
{
    if (pList == nullptr || pppInfo == nullptr) {
        syslog(LOG_ERR, "%s:%d null input found in FSInfoGetAll()", KLIB_SRC, __LINE__);
        if (pppInfo != nullptr)
            *pppInfo = nullptr;
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    kfs::MountTable mounts;
    if (!mounts.Opened()) {
        syslog(LOG_ERR, "%s:%d Failed to open /proc/mounts, errno=%m", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    int n = pList->nItem;
    // calloc of zero items may return null, which would look like a lack of memory, so an empty
    // list still gets one slot.
    FS_INFO **slots = static_cast<FS_INFO **>(calloc(size_t(n > 0 ? n : 1), sizeof(FS_INFO *)));
    if (slots == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to calloc for FS_INFO pointer array", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    int last = 0;
    bool oom = false;
    while (const mntent *ent = mounts.Next()) {
        // Round the list once from the entry that matched last: mount tables
        // and callers' lists usually share their order.
        int found = -1;
        for (int k = 0; k < n && found < 0; ++k) {
            // With n = 4 and last = 2 the order is 2, 3, 0, 1. An empty list never gets here, so
            // there is no modulo by zero.
            int i = (last + k) % n;
            if (strcmp(pList->items[i], ent->mnt_dir) == 0)
                found = i;
        }
        if (found < 0)
            continue;
        last = found;
        FS_INFO *info = FsInfoOfEntry(pList->items[found], ent, &oom);
        if (oom)
            break;
        // A null record without oom is only a skipped entry: the slot keeps what an earlier mount
        // put there.
        if (info != nullptr) {
            // A folder mounted again: the later mount is what it shows.
            free(slots[found]);
            slots[found] = info;
        }
    }
    if (oom) {
        for (int i = 0; i < n; ++i)
            free(slots[i]);
        free(slots);
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    // Counts the filled slots, which can be fewer than n, so callers must test each slot.
    int count = 0;
    for (int i = 0; i < n; ++i)
        count += slots[i] != nullptr ? 1 : 0;
    *pppInfo = slots;
    return count;
}
