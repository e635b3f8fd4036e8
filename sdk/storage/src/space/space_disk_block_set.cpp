/*
 * Writes one block to each disk of a list. An entry is reduced to its whole disk, passed over if
 * that disk belongs to a high-numbered array, checked by port type, then opened, positioned,
 * written and synced. The writer expects the descriptor to stand at the block's offset already.
 * The first disk that fails ends the call with -1, leaving earlier disks written and later ones
 * untouched.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <glob.h>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

#include "kest/byteorder.h"
#include "kest/disk.h"
#include "kest/external.h"
#include "kest/space.h"
#include "keststorage/space_block.h"

namespace kstor {

// The version-4 fields before the array texts.
constexpr size_t kBlockHead = 1368;

int SpaceBlockFdWrite(int fd, const KEST_BLOCK *pBlock, const char *szDisk)
{
    const KEST_BLOCK &b = *pBlock;
    // An empty list is fine and is stored as count 0; a missing list is refused.
    if (b.raids == nullptr) {
        syslog(LOG_ERR, "%s:%d bad paramters", KLIB_SRC, __LINE__);
        syslog(LOG_ERR, "%s:%d failed to write kestblock into %s", KLIB_SRC, __LINE__, szDisk);
        return -1;
    }
    // The whole block is made first and goes out in one write: a block
    // written field by field, cut off midway, names a space half old, half new.
    const uint32_t n = uint32_t(b.raids->nItem);
    // The two helpers below do not check bounds, so kBlockHead must equal the bytes written ahead
    // of the texts: a field added there must be added to the constant as well.
    std::vector<char> out(kBlockHead + size_t(n) * KEST_BLOCK_ARRAY_TEXT, '\0');
    size_t at = 0;
    auto str = [&](const char *buf, size_t cb) {
        memcpy(out.data() + at, buf, cb);
        at += cb;
    };
    auto num = [&](uint32_t v) {
        store_be32(reinterpret_cast<uint8_t *>(out.data() + at), v);
        at += 4;
    };
    // Always the version-4 layout, so never an older version number over it.
    str(b.magic, sizeof b.magic);
    // Version 0 stays 0, which the reader takes as no block; a version-1 block goes out as 4.
    num(b.version != 0 ? 4 : 0);
    num(b.type);
    str(b.path, sizeof b.path);
    str(b.reuse_space_id, sizeof b.reuse_space_id);
    str(b.desc, sizeof b.desc);
    num(b.reserved);
    num(b.lvm);
    str(b.vg_path, sizeof b.vg_path);
    str(b.vg_uuid, sizeof b.vg_uuid);
    num(b.pv_count);
    num(n);
    for (uint32_t i = 0; i < n; ++i) {
        // Too long a text is cut but keeps its ending zero, and the bytes after a short one are
        // zeros.
        char text[KEST_BLOCK_ARRAY_TEXT] = {};
        snprintf(text, sizeof text, "%s", KLIBCSzListGet(b.raids, int(i)));
        str(text, sizeof text);
    }
    if (SpaceBlockStringWrite(fd, out.data(), int(out.size())) != 0) {
        syslog(LOG_ERR, "%s:%d failed to write space info into disk kestblock", KLIB_SRC, __LINE__);
        syslog(LOG_ERR, "%s:%d failed to write kestblock into %s", KLIB_SRC, __LINE__, szDisk);
        return -1;
    }
    return 0;
}

}  // namespace kstor

// A whole-disk member of an array numbered above 100: byte 0x5000 lies in
// that array's data.
static bool BlockSetInBigArray(const char *szWhole)
{
    const char *name = strncmp(szWhole, "/dev/", 5) == 0 ? szWhole + 5 : szWhole;
    glob_t g = {};
    if (glob("/sys/block/md*", 0, nullptr, &g) != 0) {
        // Finding no array at all also ends here, so it counts as not being a member.
        globfree(&g);
        return false;
    }
    bool member = false;
    for (size_t i = 0; i < g.gl_pathc && !member; ++i) {
        const char *digits = g.gl_pathv[i] + strlen("/sys/block/md");
        char *end = nullptr;
        long n = strtol(digits, &end, 10);
        // Only md followed by nothing but digits goes on: md127 passes, md2 falls to the limit,
        // and md127p1 falls to the text after its number.
        if (end == digits || *end != '\0' || n <= 100)
            continue;
        // The kernel lists members by short name, as in /sys/block/md127/md/dev-sda.
        std::string dev = std::string(g.gl_pathv[i]) + "/md/dev-" + name;
        struct stat st;
        member = stat(dev.c_str(), &st) == 0;
    }
    globfree(&g);
    return member;
}

int KESTSpaceDiskBlockSet(const KLIBSZLIST *pDisks, const KEST_BLOCK *pBlock)
{
    if (pDisks == nullptr || pBlock == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        return -1;
    }
    // More texts would run into partition 1 of a sector-63 layout.
    if (pBlock->raids != nullptr && uint32_t(pBlock->raids->nItem) > kstor::SpaceBlockArrayCap(4)) {
        syslog(LOG_ERR, "%s:%d bad paramters", KLIB_SRC, __LINE__);
        return -1;
    }
    for (int i = 0; i < pDisks->nItem; ++i) {
        const char *disk = KLIBCSzListGet(pDisks, i);
        // A null entry is only logged and passed over, while a path that cannot be reduced ends
        // the call.
        if (disk == nullptr) {
            syslog(LOG_ERR, "%s:%d BAD PARAMETERS", KLIB_SRC, __LINE__);
            continue;
        }
        char whole[64];
        if (KESTDiskPartitionNumRemove(disk, whole, sizeof whole) != 0) {
            syslog(LOG_ERR, "%s:%d bad paramters: disk path: %s", KLIB_SRC, __LINE__, disk);
            return -1;
        }
        // Not an error: the call can still return 0 though this disk was not written.
        if (BlockSetInBigArray(whole))
            continue;
        DISK_PORT_TYPE port = KESTExternalDiskPortCheck(disk);
        if (port == DISK_PORT_TYPE_INVALID || port == DISK_PORT_TYPE_KESTBOOT) {
            syslog(LOG_ERR, "%s:%d bad paramters: disk path: %s", KLIB_SRC, __LINE__, disk);
            return -1;
        }
        int fd = open(whole, O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            syslog(LOG_ERR, "%s:%d Failed to open path: %s, errno=%m", KLIB_SRC, __LINE__, whole);
            return -1;
        }
        if (lseek(fd, KEST_BLOCK_OFFSET, SEEK_SET) != KEST_BLOCK_OFFSET) {
            syslog(LOG_ERR, "%s:%d lseek failed: %s,  msg:%m", KLIB_SRC, __LINE__, whole);
            close(fd);
            return -1;
        }
        int rc = kstor::SpaceBlockFdWrite(fd, pBlock, whole);
        // Written is what reached the disk.
        if (rc == 0 && fsync(fd) != 0) {
            syslog(LOG_ERR, "%s:%d failed to write kestblock into %s", KLIB_SRC, __LINE__, whole);
            rc = -1;
        }
        // Closing can report a late write error, which counts only if nothing failed before.
        if (close(fd) != 0 && rc == 0)
            rc = -1;
        if (rc != 0)
            return -1;
    }
    return 0;
}
