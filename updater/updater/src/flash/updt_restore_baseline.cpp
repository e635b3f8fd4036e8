#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <vector>

#include "kest/err.h"
#include "updt_baseline_internal.h"
#include "updt_boot_internal.h"
#include "updt_flash_internal.h"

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

namespace {

// One partition of the marked run's plan: its entry as saved, where the run
// puts it and the data it writes there.
struct Planned {
    UPDTFISENTRY old;
    uint32_t start = 0, size = 0, datalen = 0;
    std::string data;
    const char *dev = nullptr;
};

// The plan lines "<start> <size> <data length> <name>" of the saved backup,
// each with its saved entry and its new data. false when there is none or
// one does not fit the backup.
bool ReadPlan(const std::vector<UPDTFISENTRY> &entries, std::vector<Planned> *pPlan)
{
    std::string text;
    if (!updt_boot::ReadWhole(updt_baseline::PlanPath(), &text))
        return false;
    for (size_t pos = 0; pos < text.size();) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            return false;
        const char *p = text.data() + pos, *e = text.data() + end;
        pos = end + 1;
        Planned pl;
        for (uint32_t *field : {&pl.start, &pl.size, &pl.datalen}) {
            auto [q, ec] = std::from_chars(p, e, *field);
            if (ec != std::errc() || q == e || *q != ' ')
                return false;
            p = q + 1;
        }
        const std::string name(p, e);
        bool found = false;
        for (const UPDTFISENTRY &entry : entries)
            if (!found && name == entry.name) {
                pl.old = entry;
                found = true;
            }
        pl.dev = found ? SzUPDTGetDeviceByName(name.c_str()) : nullptr;
        if (pl.dev == nullptr || pl.datalen > pl.size ||
            !updt_boot::ReadWhole(updt_baseline::NewDataPath(name.c_str()), &pl.data) || pl.data.size() != pl.datalen)
            return false;
        pPlan->push_back(std::move(pl));
    }
    return true;
}

// What the marked run writes at a flash address, or -1 where it writes nothing.
int NewAt(const std::vector<Planned> &plan, uint64_t addr)
{
    for (const Planned &q : plan)
        if (addr >= q.start && addr < uint64_t(q.start) + q.size)
            return addr - q.start < q.datalen ? (unsigned char)q.data[addr - q.start] : 0xFF;
    return -1;
}

bool SameEntry(const UPDTFISENTRY &e, uint32_t start, uint32_t size, uint32_t datalen)
{
    return e.flash_base == start && e.size == size && e.data_length == datalen;
}

// The partition, seen at its saved place, holds only what the marked run could
// have left: at each address its old byte, the byte the run writes there, or
// an erased cell.
bool OnlyThatRun(const Planned &pl, const std::vector<Planned> &plan)
{
    std::string saved, now;
    if (!updt_boot::ReadWhole(BackupPath(pl.old.name), &saved) || saved.size() != pl.old.size)
        return false;
    MtdFd dev(KPlatMtdOpen(pl.dev, O_RDONLY));
    now.resize(pl.old.size);
    if (dev.get() < 0 || ReadFull(dev.get(), now.data(), now.size(), true) != ssize_t(now.size()))
        return false;
    for (size_t i = 0; i < now.size(); ++i) {
        const unsigned char b = (unsigned char)now[i];
        if (b == 0xFF || now[i] == saved[i])
            continue;
        if (NewAt(plan, uint64_t(pl.old.flash_base) + i) != b)
            return false;
    }
    return true;
}

// The entry of a name in a FIS directory, or false.
bool EntryOf(const std::vector<unsigned char> &fis, int count, const char *szName, UPDTFISENTRY *pEntry)
{
    for (int i = 0; i < count; ++i) {
        UPDTFisDecode(FisEntryAt(fis.data(), i), pEntry);
        if (strcmp(pEntry->name, szName) == 0)
            return true;
    }
    return false;
}

bool ReadDirectory(const char *szDev, std::vector<unsigned char> *pFis, int *pCount)
{
    int cb = 0;
    *pCount = KESTMTDGetPartitionInfo(szDev, nullptr, 0, &cb);
    if (*pCount < 1 || cb <= 0)
        return false;
    pFis->resize(size_t(cb));
    *pCount = KESTMTDGetPartitionInfo(szDev, pFis->data(), cb, &cb);
    return *pCount >= 1;
}

}  // namespace

int UPDTRestoreBaseline(void)
{
    std::vector<unsigned char> fis;
    int count = 0;
    if (!ReadDirectory(BackupPath(kFisName).c_str(), &fis, &count)) {
        syslog(LOG_ERR, "%s(%d): fail to read the saved %s", __func__, __LINE__, kFisName);
        KLIB_ERR(ERR_READ_FAILED);
        return -1;
    }
    std::vector<UPDTFISENTRY> entries(static_cast<size_t>(count));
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
    }
    std::vector<Planned> plan;
    if (!ReadPlan(entries, &plan)) {
        syslog(LOG_ERR, "%s(%d): the saved partitions carry no plan of the run that saved them", __func__, __LINE__);
        KLIB_ERR(ERR_BAD_FORMAT);
        return 1;
    }
    // Each planned entry of the directory as it is now: the saved one or the
    // planned one; anything else was written by another run.
    std::vector<unsigned char> now;
    int nowCount = 0;
    if (!ReadDirectory(gUpdt.szDevMtdPartition, &now, &nowCount)) {
        syslog(LOG_ERR, "%s(%d): fail to read %s", __func__, __LINE__, gUpdt.szDevMtdPartition);
        KLIB_ERR(ERR_READ_FAILED);
        return -1;
    }
    std::vector<UPDTFISENTRY> current(plan.size());
    for (size_t i = 0; i < plan.size(); ++i) {
        const Planned &pl = plan[i];
        if (!EntryOf(now, nowCount, pl.old.name, &current[i]) ||
            !(SameEntry(current[i], pl.old.flash_base, pl.old.size, pl.old.data_length) ||
              SameEntry(current[i], pl.start, pl.size, pl.datalen))) {
            syslog(LOG_ERR, "%s(%d): the entry of [%s] changed since the saved partitions were marked", __func__,
                   __LINE__, pl.old.name);
            KLIB_ERR(ERR_EXISTS);
            return 1;
        }
    }
    // The planned partitions that a killed run may have moved or resized go
    // back to their saved place, so that the comparison sees the flash they
    // cover there. The fixed ones never move.
    for (const Planned &pl : plan) {
        if (!IsFixedPartition(pl.old.name) &&
            KESTMTDModifyPartitionSize(pl.dev, pl.old.flash_base, pl.old.size) != 0) {
            syslog(LOG_ERR, "%s: KESTMTDModifyPartitionSize() fail", __func__);
            KLIB_ERR(ERR_NO_DEVICE);
            return -1;
        }
    }
    for (const Planned &pl : plan) {
        if (!OnlyThatRun(pl, plan)) {
            syslog(LOG_ERR, "%s(%d): [%s] holds data that the run that saved it did not write", __func__, __LINE__,
                   pl.old.name);
            // Nothing is put back: each partition covers again what its
            // entry says, and keeps its bytes.
            for (size_t i = 0; i < plan.size(); ++i)
                if (!IsFixedPartition(plan[i].old.name))
                    KESTMTDModifyPartitionSize(plan[i].dev, current[i].flash_base, current[i].size);
            KLIB_ERR(ERR_EXISTS);
            return 1;
        }
    }
    // Then each planned partition whose bytes or entry differ from the saved
    // ones; a partition the run did not plan keeps what it holds, whatever
    // changed it since (kestcfg, the boot loader's configuration).
    int ret = 0;
    for (size_t i = 0; i < plan.size(); ++i) {
        const Planned &pl = plan[i];
        const std::string backup = BackupPath(pl.old.name);
        if (SameAsSaved(pl.dev, backup, pl.old.size)) {
            if (SameEntry(current[i], pl.old.flash_base, pl.old.size, pl.old.data_length))
                continue;
            KESTMTDFISINFO info;
            memset(&info, 0, sizeof info);
            memcpy(info.name, pl.old.name, strnlen(pl.old.name, sizeof info.name - 1));
            info.flash_base = pl.old.flash_base;
            info.size = pl.old.size;
            info.data_length = pl.old.data_length;
            if (KESTMTDModifyFISEntry(gUpdt.szDevMtdPartition, &info) != 0) {
                syslog(LOG_ERR, "%s: KESTMTDModifyFISEntry() fail", __func__);
                KLIB_ERR(ERR_WRITE_FAILED);
                ret = -1;
            }
            continue;
        }
        syslog(LOG_ERR, "%s: restoring [%s] from %s", __func__, pl.old.name, backup.c_str());
        bool done = false;
        for (int t = 0; t < UPDT_PATCH_ATTEMPTS && !done; ++t)
            done = FlashRestorePartition(pl.dev, pl.old, backup);
        if (!done) {
            KLIB_ERR(ERR_WRITE_FAILED);
            ret = -1;
        }
    }
    return ret;
}
