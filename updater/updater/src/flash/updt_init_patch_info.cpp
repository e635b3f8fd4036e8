/*
 * Plans the flash update without writing to flash. For each row of gUpdt.patchInfo,
 * UPDTInitPatchInfo finds the partition's FIS entry and its image in the update, then records
 * whether to write it and how many erase blocks it has spare or lacks. FindImage sorts out absent
 * and refused images, and BootImageDiffers with CopyPadded spares a boot loader that is already in
 * place. UPDTDoPatch acts on these rows, resizing when a balance is negative, so the plan has to
 * be made first.
 */
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <syslog.h>
#include <vector>

#include "kest/err.h"
#include "updt_flash_internal.h"
#include "updt_internal.h"

static constexpr const char *kBootImage = "RedBoot.msys";
// The boot loader partition is never near this size; a larger length from
// cksum is not a length.
static constexpr uint64_t kMaxBootLength = 256ull << 20;

// Copies the image to fdOut and fills up with 0xFF to padTo bytes, so its checksum can be compared
// with that of a whole partition. An image of 0x28000 bytes for a 0x40000 byte partition gets
// 0x18000 bytes of fill. A short write counts as failure.
static bool CopyPadded(const char *szImage, int fdOut, uint64_t padTo)
{
    PlainFd in(UPDTOpenRegular(szImage));
    if (in.get() < 0)
        return false;
    std::vector<char> buf(65536);
    uint64_t total = 0;
    for (;;) {
        ssize_t n = read(in.get(), buf.data(), buf.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        if (write(fdOut, buf.data(), size_t(n)) != n)
            return false;
        total += uint64_t(n);
    }
    // Erased flash after the image reads as 0xFF.
    std::fill(buf.begin(), buf.end(), char(0xFF));
    // An image already padTo bytes or longer gets no fill and keeps its full length.
    while (total < padTo) {
        size_t n = size_t(std::min<uint64_t>(padTo - total, buf.size()));
        if (write(fdOut, buf.data(), n) != ssize_t(n))
            return false;
        total += n;
    }
    return true;
}

// True when the boot loader image differs from what the flash holds, padded as
// the flash pads it; every doubt keeps the boot loader except a failed copy.
// A run that resumes an unfinished one compares with the saved partition: the
// flash may hold that run's half-written boot loader.
static bool BootImageDiffers(const std::string &image, const char *szEntryName)
{
    // RedBoot is /dev/mtd0 in both device maps, so the path is built without a lookup.
    char dev[32];
    snprintf(dev, sizeof dev, "%s%d", "/dev/mtd", 0);
    const std::string saved = BackupPath(szEntryName);
    const char *flash = gUpdt.fResumed ? saved.c_str() : dev;
    char crcFlash[UPDT_CKSUM_TEXT_SIZE], lenFlash[UPDT_CKSUM_TEXT_SIZE];
    char crcImage[UPDT_CKSUM_TEXT_SIZE], lenImage[UPDT_CKSUM_TEXT_SIZE];
    if (UPDTGetCksum(flash, crcFlash, lenFlash) != 0)
        return false;
    uint64_t padTo = 0;
    const char *end = lenFlash + strlen(lenFlash);
    // The whole word has to be a number: trailing characters leave p short of end and are refused.
    // The upper limit also bounds how much fill CopyPadded can write to /tmp.
    auto [p, ec] = std::from_chars(lenFlash, end, padTo);
    if (ec != std::errc() || p != end || padTo > kMaxBootLength)
        return false;

    char tmp[] = "/tmp/imgbuff.XXXXXX";
    PlainFd fd(mkostemp(tmp, O_CLOEXEC));
    if (fd.get() < 0 || !CopyPadded(image.c_str(), fd.get(), padTo)) {
        syslog(LOG_ERR, "%s:%d fail to copy Image (%s) to a temp file. WEXITSTATUS()=%d", KLIB_SRC, __LINE__,
               image.c_str(), -1);
        if (fd.get() >= 0)
            unlink(tmp);
        return true;
    }
    // The descriptor is given up before cksum opens the file by name; release keeps PlainFd from
    // closing it a second time.
    close(fd.release());
    int ret = UPDTGetCksum(tmp, crcImage, lenImage);
    unlink(tmp);
    if (ret != 0)
        return false;
    // Comparing the CRC alone is enough, since cksum works the length into it.
    return strcmp(crcFlash, crcImage) != 0;
}

// The image of a row: 1 a regular file (its size in *pSize), 0 not in the
// update, -1 refused (a link, a FIFO or anything else is never an image).
static int FindImage(const std::string &image, uint64_t *pSize)
{
    struct stat st;
    // lstat does not follow a link, so a link fails the regular file test below even when its
    // target is a regular file.
    if (lstat(image.c_str(), &st) != 0) {
        // Just a missing name means "not in the update"; other errors refuse the run instead of
        // silently skipping an image.
        if (errno == ENOENT)
            return 0;
        syslog(LOG_ERR, "%s(%d): cannot examine [%s], errno = %d", "UPDTInitPatchInfo", __LINE__, image.c_str(),
               errno);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        syslog(LOG_ERR, "%s(%d): image [%s] is not a regular file", "UPDTInitPatchInfo", __LINE__, image.c_str());
        return -1;
    }
    *pSize = uint64_t(st.st_size);
    return 1;
}

int UPDTInitPatchInfo(const void *pFis, int nEntries)
{
    if (pFis == nullptr || nEntries < 1) {
        syslog(LOG_ERR, "%s(%d): parameter error ", __func__, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    const char *fisDev = SzUPDTGetDeviceByName("FIS Directory");
    struct mtd_info_user info;
    if (fisDev == nullptr || KESTMTDGetDeviceInfo(fisDev, &info, sizeof info) != 0) {
        syslog(LOG_ERR, "%s(%d): fail to get device info", __func__, __LINE__);
        KLIB_ERR(ERR_NO_DEVICE);
        return -1;
    }
    // The FIS Directory device's erase size is used for the block counts of all rows. Zero is
    // refused below because it is a divisor later.
    gUpdt.eraseBlockSize = info.erasesize;
    const uint32_t ebs = gUpdt.eraseBlockSize;
    if (ebs == 0) {
        syslog(LOG_ERR, "%s(%d): gEraseBlockSize == 0", __func__, __LINE__);
        KLIB_ERR(ERR_NO_DEVICE);
        return -1;
    }

    // The zeros stay when no entry matches, so a directory without a FIS Directory entry is
    // refused by the check after the loop.
    uint32_t bootBase = 0, fisBase = 0, fisSize = 0;
    for (int i = 0; i < nEntries; ++i) {
        UPDTFISENTRY e;
        UPDTFisDecode(FisEntryAt(pFis, i), &e);
        if (strcasecmp(e.name, "RedBoot") == 0)
            bootBase = e.flash_base;
        if (strcasecmp(e.name, "FIS Directory") == 0) {
            fisBase = e.flash_base;
            fisSize = e.size;
        }
    }
    if (!(fisBase > bootBase && fisSize != 0)) {
        syslog(LOG_ERR, "%s(%d): ulAddrMtd7 = %lx, ulAddrMtd0 = %lx, ulSizeMtd7 = %lx", __func__, __LINE__,
               (unsigned long)fisBase, (unsigned long)bootBase, (unsigned long)fisSize);
        syslog(LOG_ERR, "%s(%d): flashsize == 0", __func__, __LINE__);
        KLIB_ERR(ERR_BAD_FORMAT);
        return -1;
    }
    if (!FlashEntriesApart(pFis, nEntries, "UPDTInitPatchInfo")) {
        KLIB_ERR(ERR_BAD_FORMAT);
        return -1;
    }
    // The flash is taken to run from the boot loader's base to the end of the FIS directory.
    // Unsigned wrap does no harm: bases 0xFF800000 and 0xFFFF0000 with a FIS size of 0x10000 sum
    // to 0, and the subtraction gives 0x00800000.
    uint32_t flashSize = fisBase + fisSize - bootBase;
    if (flashSize == 0) {
        syslog(LOG_ERR, "%s(%d): flashsize == 0", __func__, __LINE__);
        KLIB_ERR(ERR_BAD_FORMAT);
        return -1;
    }
    syslog(LOG_ERR, "flashsize = 0x%08X, eraseblock = 0x%08X", flashSize, ebs);

    int64_t totalBlocks = 0;
    for (int i = 0; i < gUpdt.patchCount; ++i) {
        UPDTPATCHINFO &rec = gUpdt.patchInfo[i];
        int idx = GetIdxByName(rec.part, pFis, nEntries);
        if (idx < 0) {
            syslog(LOG_ERR, "%s(%d): get idx of partition %d [%s] fail", __func__, __LINE__, i,
                   rec.part != nullptr ? rec.part : "");
            KLIB_ERR(ERR_NOT_FOUND);
            return -1;
        }
        const unsigned char *entry = FisEntryAt(pFis, idx);
        UPDTFISENTRY e;
        UPDTFisDecode(entry, &e);
        std::string image = UpdatePath(rec.file != nullptr ? rec.file : "");
        uint64_t fileSize = 0;
        const int found = rec.file != nullptr ? FindImage(image, &fileSize) : 0;
        if (found < 0) {
            KLIB_ERR(ERR_BAD_FORMAT);
            return -1;
        }
        const bool present = found == 1;
        bool fWrite = present;
        if (!present) {
            syslog(LOG_ERR, "%s(%d): file [%s] not included in the patch package ", __func__, __LINE__,
                   rec.file != nullptr ? rec.file : "");
        } else {
            rec.datalen = uint32_t(fileSize);
            // The boot loader is left alone when its checksum matches; the row is then filled from
            // its FIS entry like one without an image.
            if (strcmp(rec.file, kBootImage) == 0 && !BootImageDiffers(image, e.name)) {
                syslog(LOG_ERR, "Skipping %s due to the checksum matches", rec.file);
                fWrite = false;
            }
        }
        int64_t blocks = 0;
        if (!fWrite) {
            UPDTSetPatchFromFIS(&rec, entry);
        } else {
            rec.size = e.size;
            rec.start = e.flash_base;
            // Rounds up to whole erase blocks: with 0x10000 byte blocks, an image of 0x120001
            // bytes needs 19.
            blocks = int64_t((fileSize + ebs - 1) / ebs);
            rec.delta = 0;
            rec.fneedupdate = 1;
            // Spare blocks, negative when the image is too big: a 0x100000 byte partition has 16
            // blocks, so an image needing 19 leaves -3.
            int64_t balance = int64_t(rec.size / ebs) - blocks;
            rec.balance = int32_t(balance < INT32_MIN ? INT32_MIN : balance);
        }
        syslog(LOG_ERR,
               "PATCHINFO: part[%s] file[%s] start = [0x%08X] size[0x%d] datalen=[0x%08lX] nblock[%d] "
               "balance[%d] fneedupdate[%d]",
               rec.part, rec.file != nullptr ? rec.file : "", rec.start, int(rec.size), (unsigned long)rec.datalen,
               int(blocks), rec.balance, rec.fneedupdate);
        totalBlocks += blocks;
    }
    // Counts just the images to be written, against the whole flash. One image outgrowing its own
    // partition is no error yet, since UPDTDoPatch can have the partitions resized.
    if (totalBlocks > int64_t(flashSize / ebs)) {
        syslog(LOG_ERR, "%s(%d): the binary size exceeds flash size limit(total = %d)", __func__, __LINE__,
               int(totalBlocks));
        KLIB_ERR(ERR_NOT_ENOUGH_SPACE);
        return -1;
    }
    // A fixed partition never moves or grows: an image it cannot hold would
    // run into its neighbour.
    for (int i = 0; i < gUpdt.patchCount; ++i) {
        const UPDTPATCHINFO &rec = gUpdt.patchInfo[i];
        if (rec.balance < 0 && IsFixedPartition(rec.part)) {
            syslog(LOG_ERR, "%s(%d): fixed partition [%s] too small for its image (balance %d)", __func__, __LINE__,
                   rec.part, rec.balance);
            KLIB_ERR(ERR_NOT_ENOUGH_SPACE);
            return -1;
        }
    }
    return 0;
}
