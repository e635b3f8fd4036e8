/*
 * Reads the block stored at KEST_BLOCK_OFFSET on a whole disk and decodes it field by field. The
 * public function checks the port type, initialises the caller's block, strips the partition
 * number and seeks; the reader then relies on the descriptor's position, so fields must be read in
 * exactly the stored order. The result is 1 for a block, 0 for none and -1 for a failure, which
 * may leave the fields read so far in the caller's block.
 */
#include <cstring>
#include <new>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include "kest/disk.h"
#include "kest/external.h"
#include "kest/space.h"
#include "keststorage/space_block.h"

namespace kstor {

int SpaceBlockFdRead(int fd, KEST_BLOCK *pBlock, const char *szDisk)
{
    char magic[64];
    if (SpaceBlockStringRead(fd, magic, sizeof magic) != 0) {
        syslog(LOG_ERR, "%s:%d failed to read kestblock into %s", KLIB_SRC, __LINE__, szDisk);
        return -1;
    }
    if (strcmp(magic, KEST_BLOCK_MAGIC) != 0)
        return 0;
    uint32_t version = 0;
    // Read with 0 as the version, since it is not known yet; later numbers pass the version found
    // here.
    if (SpaceBlockIntRead(fd, 0, &version, 4) != 0) {
        syslog(LOG_ERR, "%s:%d failed to write kestblock into %s", KLIB_SRC, __LINE__, szDisk);
        return -1;
    }
    // A matching magic with version 0 still means no block, and pBlock is left untouched.
    if (version == 0)
        return 0;
    if (version > 4) {
        syslog(LOG_ERR, "%s:%d bad kestblock version %d of %s", KLIB_SRC, __LINE__, int(version), szDisk);
        return -1;
    }
    memcpy(pBlock->magic, magic, sizeof magic);
    pBlock->version = version;
    KEST_BLOCK &b = *pBlock;
    auto str = [fd](char *buf, int cb) { return SpaceBlockStringRead(fd, buf, cb) == 0; };
    auto num = [fd, version](uint32_t *v) { return SpaceBlockIntRead(fd, version, v, 4) == 0; };

    bool ok = num(&b.type) && str(b.path, sizeof b.path);
    // Version 3 stores reserved right after the path, version 4 only after two more texts, so this
    // field is read in one of two places; versions 1 and 2 do not store it.
    if (ok && version == 3)
        ok = num(&b.reserved);
    if (ok && version == 4)
        ok = str(b.reuse_space_id, sizeof b.reuse_space_id) && str(b.desc, sizeof b.desc);
    if (!ok) {
        syslog(LOG_ERR, "%s:%d failed to read space info from disk kestblock", KLIB_SRC, __LINE__);
        syslog(LOG_ERR, "%s:%d failed to write kestblock into %s", KLIB_SRC, __LINE__, szDisk);
        return -1;
    }
    if (version == 4)
        ok = num(&b.reserved);
    ok = ok && num(&b.lvm) && str(b.vg_path, sizeof b.vg_path) && str(b.vg_uuid, sizeof b.vg_uuid) &&
         num(&b.pv_count);
    if (!ok) {
        syslog(LOG_ERR, "%s:%d failed to read LVM info into disk kestblock", KLIB_SRC, __LINE__);
        syslog(LOG_ERR, "%s:%d failed to write kestblock into %s", KLIB_SRC, __LINE__, szDisk);
        return -1;
    }
    // A version-1 block ends with pv_count and has no array list to read.
    if (version == 1)
        return 1;
    uint32_t count = 0;
    // The count comes from the disk, so it is checked against the version's limit before it sizes
    // an allocation.
    ok = num(&count) && count <= SpaceBlockArrayCap(version);
    // A list the block already holds is appended to; otherwise one is made, even for a count of 0.
    if (ok && b.raids == nullptr)
        ok = (b.raids = KLIBCSzListAlloc(128)) != nullptr;
    // All texts are read before any is kept: a bad block appends nothing.
    char (*texts)[KEST_BLOCK_ARRAY_TEXT] = nullptr;
    if (ok && count > 0) {
        texts = new (std::nothrow) char[count][KEST_BLOCK_ARRAY_TEXT]();
        ok = texts != nullptr;
    }
    for (uint32_t i = 0; ok && i < count; ++i)
        ok = str(texts[i], KEST_BLOCK_ARRAY_TEXT);
    for (uint32_t i = 0; ok && i < count; ++i)
        ok = KLIBCSzListPush(&b.raids, texts[i]) >= 0;
    delete[] texts;
    if (!ok) {
        syslog(LOG_ERR, "%s:%d failed to read RAID Count from disk kestblock", KLIB_SRC, __LINE__);
        syslog(LOG_ERR, "%s:%d failed to write kestblock into %s", KLIB_SRC, __LINE__, szDisk);
        return -1;
    }
    return 1;
}

}  // namespace kstor

int KESTSpaceDiskBlockGet(const char *szDisk, KEST_BLOCK *pBlock)
{
    if (szDisk == nullptr || pBlock == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        return -1;
    }
    DISK_PORT_TYPE port = KESTExternalDiskPortCheck(szDisk);
    if (port == DISK_PORT_TYPE_INVALID || port == DISK_PORT_TYPE_KESTBOOT) {
        syslog(LOG_ERR, "%s:%d bad paramters: disk path: %s", KLIB_SRC, __LINE__, szDisk);
        return -1;
    }
    KESTSpaceBlockInit(pBlock);
    char whole[64];
    if (KESTDiskPartitionNumRemove(szDisk, whole, sizeof whole) != 0) {
        syslog(LOG_ERR, "%s:%d bad paramters: disk path: %s", KLIB_SRC, __LINE__, szDisk);
        return -1;
    }
    int fd = open(whole, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        syslog(LOG_ERR, "%s:%d Failed to open path: %s, errno=%m", KLIB_SRC, __LINE__, whole);
        return -1;
    }
    // Stays -1 unless the seek lands exactly on the block, and the descriptor is closed either
    // way.
    int result = -1;
    if (lseek(fd, KEST_BLOCK_OFFSET, SEEK_SET) != KEST_BLOCK_OFFSET)
        syslog(LOG_ERR, "%s:%d lseek failed: %s,  msg:%m", KLIB_SRC, __LINE__, whole);
    else
        result = kstor::SpaceBlockFdRead(fd, pBlock, whole);
    close(fd);
    return result;
}
