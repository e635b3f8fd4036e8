#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <vector>

#include "kest/err.h"
#include "updt_flash_internal.h"
#include "updt_internal.h"

static constexpr int kCompareChunk = 131072;
static const char kFisName[] = "FIS Directory";

// The partition holds exactly its saved bytes: same size, same content.
static bool SameAsSaved(const char *szDev, const std::string &backup, uint32_t size)
{
    struct mtd_info_user info;
    if (KESTMTDGetDeviceInfo(szDev, &info, int(sizeof info)) != 0 || info.size != size)
        return false;
    MtdFd dev(KPlatMtdOpen(szDev, O_RDONLY));
    PlainFd saved(UPDTOpenRegular(backup.c_str()));
    if (dev.get() < 0 || saved.get() < 0)
        return false;
    std::vector<char> a(kCompareChunk), b(kCompareChunk);
    for (uint64_t done = 0; done < size;) {
        const size_t want = size_t(std::min<uint64_t>(a.size(), size - done));
        if (ReadFull(dev.get(), a.data(), want, true) != ssize_t(want) ||
            ReadFull(saved.get(), b.data(), want, false) != ssize_t(want) || memcmp(a.data(), b.data(), want) != 0)
            return false;
        done += want;
    }
    return true;
}

int UPDTRestoreBaseline(void)
{
    const std::string savedFis = BackupPath(kFisName);
    int cbFis = 0;
    int count = KESTMTDGetPartitionInfo(savedFis.c_str(), nullptr, 0, &cbFis);
    std::vector<unsigned char> fis(cbFis > 0 ? size_t(cbFis) : 0);
    if (count > 0 && cbFis > 0)
        count = KESTMTDGetPartitionInfo(savedFis.c_str(), fis.data(), cbFis, &cbFis);
    if (count < 1 || cbFis <= 0) {
        syslog(LOG_ERR, "%s(%d): fail to read the saved %s", __func__, __LINE__, kFisName);
        KLIB_ERR(ERR_READ_FAILED);
        return -1;
    }
    std::vector<UPDTFISENTRY> entries(static_cast<size_t>(count));
    int fisIdx = -1;
    for (int i = 0; i < count; ++i) {
        UPDTFisDecode(FisEntryAt(fis.data(), i), &entries[size_t(i)]);
        const UPDTFISENTRY &e = entries[size_t(i)];
        struct stat st;
        if (SzUPDTGetDeviceByName(e.name) == nullptr || lstat(BackupPath(e.name).c_str(), &st) != 0 ||
            !S_ISREG(st.st_mode) || uint64_t(st.st_size) != e.size) {
            syslog(LOG_ERR, "%s(%d): the saved partition [%s] is missing or cut", __func__, __LINE__, e.name);
            KLIB_ERR(ERR_NOT_EXIST);
            return -1;
        }
        if (strcmp(e.name, kFisName) == 0)
            fisIdx = i;
    }
    if (fisIdx < 0) {
        syslog(LOG_ERR, "%s(%d): the saved %s has no entry of its own", __func__, __LINE__, kFisName);
        KLIB_ERR(ERR_NOT_EXIST);
        return -1;
    }
    // Every partition that a killed run may have moved or resized goes back to
    // its place first, so that the comparison below sees the flash it covers.
    // The fixed ones never move.
    int ret = 0;
    for (const UPDTFISENTRY &e : entries) {
        if (IsFixedPartition(e.name))
            continue;
        if (KESTMTDModifyPartitionSize(SzUPDTGetDeviceByName(e.name), e.flash_base, e.size) != 0) {
            syslog(LOG_ERR, "%s: KESTMTDModifyPartitionSize() fail", __func__);
            ret = -1;
        }
    }
    // Then each partition whose bytes differ from its saved copy, whatever
    // plan changed it. The FIS directory first, as each restore rewrites its
    // entry there, and once more at the end, so that it ends as it was saved.
    std::vector<int> order = {fisIdx};
    for (int i = 0; i < count; ++i)
        if (i != fisIdx)
            order.push_back(i);
    order.push_back(fisIdx);
    for (int i : order) {
        const UPDTFISENTRY &e = entries[size_t(i)];
        const char *dev = SzUPDTGetDeviceByName(e.name);
        const std::string backup = BackupPath(e.name);
        if (SameAsSaved(dev, backup, e.size))
            continue;
        syslog(LOG_ERR, "%s: restoring [%s] from %s", __func__, e.name, backup.c_str());
        bool done = false;
        for (int t = 0; t < UPDT_PATCH_ATTEMPTS && !done; ++t)
            done = FlashRestorePartition(dev, e, backup);
        if (!done) {
            KLIB_ERR(ERR_WRITE_FAILED);
            ret = -1;
        }
    }
    return ret;
}
