#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <vector>

#include "kest/err.h"
#include "kest/updt_cksum.h"
#include "kestcore/tmp_dir.h"
#include "updt_boot_internal.h"
#include "updt_cksum_internal.h"
#include "updt_flash_internal.h"

// The data line of the list that names szFile, with its newline, and its size
// field; false when none does (the trailer ends the list).
static bool ListLine(std::string_view list, const char *szFile, std::string *pLine, uint32_t *pSize)
{
    while (!list.empty()) {
        size_t end = list.find('\n');
        std::string_view line = list.substr(0, end);
        list.remove_prefix(end == std::string_view::npos ? list.size() : end + 1);
        std::string_view rest = line;
        std::string_view crc = updt_cksum::NextWord(rest, 15);
        if (!crc.empty() && crc[0] == '#')
            return false;
        std::string_view size = updt_cksum::NextWord(rest, 15);
        if (updt_cksum::NextWord(rest, 255) != szFile)
            continue;
        auto [p, ec] = std::from_chars(size.data(), size.data() + size.size(), *pSize);
        if (ec != std::errc() || p != size.data() + size.size())
            return false;
        *pLine = std::string(line) + "\n";
        return true;
    }
    return false;
}

// The first cb bytes of a partition into a new file; false also when the
// partition is shorter (the size comes from the update's list).
static bool ReadBack(const char *szDev, uint32_t cb, const std::string &target)
{
    struct mtd_info_user info;
    if (KESTMTDGetDeviceInfo(szDev, &info, int(sizeof info)) != 0 || cb > info.size)
        return false;
    std::vector<char> data(cb);
    MtdFd dev(KPlatMtdOpen(szDev, O_RDONLY));
    if (dev.get() < 0 || ReadFull(dev.get(), data.data(), data.size(), true) != ssize_t(data.size()))
        return false;
    PlainFd out(open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    return out.get() >= 0 && write(out.get(), data.data(), data.size()) == ssize_t(data.size()) &&
           close(out.release()) == 0;
}

// The partitions are read back into a private folder under the images' names,
// with their lines of the update's list, and that folder is verified as the
// update's own: the one checksum mechanism, whatever this run wrote or skipped.
int UPDTVerifyFlashImages(void)
{
    std::string list;
    bool listRead = false;
    int count = 0, cbFis = 0;
    count = KESTMTDGetPartitionInfo(gUpdt.szDevMtdPartition, nullptr, 0, &cbFis);
    std::vector<unsigned char> fis(cbFis > 0 ? size_t(cbFis) : 1);
    if (count < 1 || KESTMTDGetPartitionInfo(gUpdt.szDevMtdPartition, fis.data(), cbFis, &cbFis) != count) {
        syslog(LOG_ERR, "%s(%d): fail to read %s", __func__, __LINE__, gUpdt.szDevMtdPartition);
        KLIB_ERR(ERR_READ_FAILED);
        return -1;
    }
    // A folder of its own in /tmp; a killed run's is removed by the next one.
    kfile::PrivateTmpDir tmp;
    const bool made = tmp.Make("/tmp/kest-readback") == 0;
    std::string readList;
    for (int i = 0; i < gUpdt.patchCount; ++i) {
        const UPDTPATCHINFO &rec = gUpdt.patchInfo[i];
        struct stat st;
        if (rec.file == nullptr || lstat(UpdatePath(rec.file).c_str(), &st) != 0)
            continue;  // not in the update: the partition keeps its data
        std::string line;
        uint32_t size = 0;
        if (!listRead)
            listRead = updt_boot::ReadWhole(UpdatePath(CKSUM_LIST_NAME), &list);
        if (!ListLine(list, rec.file, &line, &size)) {
            syslog(LOG_ERR, "%s(%d): image [%s] is not in %s", __func__, __LINE__, rec.file, CKSUM_LIST_NAME);
            KLIB_ERR(ERR_NOT_FOUND);
            return -1;
        }
        const int idx = GetIdxByName(rec.part, fis.data(), count);
        const char *dev = SzUPDTGetDeviceByName(rec.part);
        UPDTFISENTRY e = {};
        if (idx >= 0)
            UPDTFisDecode(FisEntryAt(fis.data(), idx), &e);
        // The boot loader is kept when the flash already holds it padded,
        // whatever length its entry gives; the others boot as long as their entry says.
        const bool lengthRight = idx >= 0 && (e.data_length == size || strcmp(rec.file, "RedBoot.msys") == 0);
        if (!lengthRight || dev == nullptr || !made || !ReadBack(dev, size, tmp.Path() + "/" + rec.file)) {
            syslog(LOG_ERR, "%s(%d): [%s] does not hold the %u bytes of [%s]", __func__, __LINE__, rec.part, size,
                   rec.file);
            KLIB_ERR(ERR_READ_FAILED);
            return -1;
        }
        readList += line;
    }
    if (readList.empty())
        return 0;
    const std::string listPath = tmp.Path() + "/" CKSUM_LIST_NAME;
    PlainFd out(open(listPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0 || write(out.get(), readList.data(), readList.size()) != ssize_t(readList.size()) ||
        close(out.release()) != 0) {
        syslog(LOG_ERR, "%s(%d): fail to write %s, errno = %d", __func__, __LINE__, listPath.c_str(), errno);
        KLIB_ERR(ERR_WRITE_FAILED);
        return -1;
    }
    const int rc = KESTChecksumListVerify(tmp.Path().c_str(), 0);
    if (rc != CKSUM_OK) {
        syslog(LOG_ERR, "%s(%d): the flash does not read back as %s lists the images (0x%04X)", __func__, __LINE__,
               CKSUM_LIST_NAME, rc);
        KLIB_ERR(ERR_BAD_FORMAT);
        return -1;
    }
    return 0;
}
