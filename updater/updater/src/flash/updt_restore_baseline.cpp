#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <syslog.h>
#include <vector>

#include "kest/err.h"
#include "updt_baseline_internal.h"
#include "updt_boot_internal.h"
#include "updt_flash_internal.h"

static const char kFisName[] = "FIS Directory";
static const char kWho[] = "UPDTRestoreBaseline";

namespace {

// What the journal says of one planned partition: its last record.
enum class Step { kNone, kWriteBegun, kWriteEnded, kRestoreBegun, kRestoreEnded };

// One partition of the marked run's plan: its entry as saved, where the run
// puts it, the checksums of its old content and new data, and the data.
struct Planned {
    UPDTFISENTRY old;
    uint32_t start = 0, size = 0, datalen = 0;
    std::string oldMd5, newMd5;
    std::string saved, data;
    const char *dev = nullptr;
    Step step = Step::kNone;
};

bool IsMd5(std::string_view s)
{
    return s.size() == 32 && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The plan "plan 2" and its lines "<start> <size> <data length> <old md5>
// <new md5> <name>", each with its saved entry, its saved old content and its
// new data, all as the checksums say. false when a line does not fit.
bool ReadPlan(const std::string &text, const std::vector<UPDTFISENTRY> &entries, std::vector<Planned> *pPlan)
{
    static const char kHead[] = "plan 2\n";
    for (size_t pos = sizeof kHead - 1; pos < text.size();) {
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
        for (std::string *md5 : {&pl.oldMd5, &pl.newMd5}) {
            if (e - p < 33 || p[32] != ' ' || !IsMd5(std::string_view(p, 32)))
                return false;
            md5->assign(p, 32);
            p += 33;
        }
        const std::string name(p, e);
        bool found = false;
        for (const UPDTFISENTRY &entry : entries)
            if (!found && name == entry.name) {
                pl.old = entry;
                found = true;
            }
        for (const Planned &q : *pPlan)
            found = found && name != q.old.name;
        pl.dev = found ? SzUPDTGetDeviceByName(name.c_str()) : nullptr;
        if (pl.dev == nullptr || pl.datalen > pl.size || pl.size == 0 ||
            !updt_baseline::ReadSaved("new_" + name, &pl.data) || pl.data.size() != pl.datalen ||
            updt_baseline::Md5Hex(pl.data.data(), pl.data.size()) != pl.newMd5 ||
            !updt_baseline::ReadSaved("mtd_" + name, &pl.saved) || pl.saved.size() != pl.old.size ||
            updt_baseline::Md5Hex(pl.saved.data(), pl.saved.size()) != pl.oldMd5)
            return false;
        pPlan->push_back(std::move(pl));
    }
    return true;
}

// The journal's records into each partition's last step; *pRollback when the
// run turned back. A last line without its newline, or from a NUL on, was
// never acted on. false when a record is not one the run writes, or out of
// order.
bool ReadJournal(std::vector<Planned> *pPlan, bool *pRollback)
{
    *pRollback = false;
    const std::string path = updt_baseline::JournalPath();
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return errno == ENOENT;
    std::string text;
    if (!updt_baseline::ReadSaved("journal", &text))
        return false;
    text.resize(updt_baseline::WholeRecords(text));
    Planned *open = nullptr;
    for (size_t pos = 0, end; (end = text.find('\n', pos)) != std::string::npos; pos = end + 1) {
        const std::string line = text.substr(pos, end - pos);
        if (line == "rollback") {
            // The write a failure stopped stays begun, never ended.
            if (*pRollback)
                return false;
            *pRollback = true;
            open = nullptr;
            continue;
        }
        static const char *const kKinds[] = {"begin write ", "end write ", "begin restore ", "end restore "};
        int kind = -1;
        for (int k = 0; k < 4 && kind < 0; ++k)
            if (line.compare(0, strlen(kKinds[k]), kKinds[k]) == 0)
                kind = k;
        if (kind < 0)
            return false;
        const std::string name = line.substr(strlen(kKinds[kind]));
        Planned *pl = nullptr;
        for (Planned &q : *pPlan)
            if (name == q.old.name)
                pl = &q;
        const bool restore = kind >= 2, begin = kind % 2 == 0;
        // Restores come only after the turn; an end closes the one begun. A
        // begin after one left open follows a kill (a later run's recovery).
        if (pl == nullptr || restore != *pRollback || (!begin && open != pl))
            return false;
        open = begin ? pl : nullptr;
        pl->step = kind == 0 ? Step::kWriteBegun : kind == 1 ? Step::kWriteEnded
                 : kind == 2 ? Step::kRestoreBegun : Step::kRestoreEnded;
    }
    return true;
}

// The bytes of the flash range [start, start + size), through the
// partition's own device placed there (moving a device changes no byte).
bool ReadRange(const char *szDev, uint32_t start, uint32_t size, std::string *pBytes)
{
    if (KESTMTDModifyPartitionSize(szDev, start, size) != 0) {
        syslog(LOG_ERR, "%s: KESTMTDModifyPartitionSize() fail", kWho);
        return false;
    }
    MtdFd dev(KPlatMtdOpen(szDev, O_RDONLY));
    pBytes->assign(size, '\0');
    return dev.get() >= 0 && ReadFull(dev.get(), pBytes->data(), size, true) == ssize_t(size);
}

// The partition holds the plan's new data in full at its new place.
bool HoldsNew(const Planned &pl, bool *pOk)
{
    std::string now;
    *pOk = ReadRange(pl.dev, pl.start, pl.size, &now);
    return *pOk && now.compare(0, pl.datalen, pl.data) == 0;
}

// The partition holds its saved content at its old place, where no other
// partition whose writing began covers it now (that one's data may lie there).
bool OldIntact(const Planned &pl, const std::vector<Planned> &plan, bool fWhole, bool *pOk)
{
    std::string now;
    *pOk = ReadRange(pl.dev, pl.old.flash_base, pl.old.size, &now);
    if (!*pOk)
        return false;
    for (size_t i = 0; i < now.size(); ++i) {
        if (now[i] == pl.saved[i])
            continue;
        const uint64_t addr = uint64_t(pl.old.flash_base) + i;
        bool covered = false;
        for (const Planned &q : plan)
            covered = covered || (!fWhole && &q != &pl && q.step != Step::kNone && addr >= q.start &&
                                  addr < uint64_t(q.start) + q.size);
        if (!covered)
            return false;
    }
    return true;
}

// The partition's writing ended and its restore has not begun: its new place
// holds its new data, but where a restore of another partition that began
// covers it now (that one's old content may lie there).
bool NewIntact(const Planned &pl, const std::vector<Planned> &plan, bool *pOk)
{
    std::string now;
    *pOk = ReadRange(pl.dev, pl.start, pl.size, &now);
    if (!*pOk)
        return false;
    for (size_t i = 0; i < pl.datalen; ++i) {
        if (now[i] == pl.data[i])
            continue;
        const uint64_t addr = uint64_t(pl.start) + i;
        bool covered = false;
        for (const Planned &q : plan)
            covered = covered || (&q != &pl && (q.step == Step::kRestoreBegun || q.step == Step::kRestoreEnded) &&
                                  addr >= q.old.flash_base && addr < uint64_t(q.old.flash_base) + q.old.size);
        if (!covered)
            return false;
    }
    return true;
}

// Some entry of the directory on the flash is marked: a partition was left
// between its erase and its entry, and the unit cannot boot from it as it is.
bool DirectoryMarked()
{
    std::vector<unsigned char> fis;
    int count = 0;
    if (!FlashReadDirectory(gUpdt.szDevMtdPartition, &fis, &count))
        return false;
    for (int i = 0; i < count; ++i) {
        UPDTFISENTRY e;
        UPDTFisDecode(FisEntryAt(fis.data(), i), &e);
        if (e.data_length == kFlashEntryMarked)
            return true;
    }
    return false;
}

UPDTFISENTRY NewEntry(const Planned &pl)
{
    UPDTFISENTRY e = pl.old;
    e.flash_base = pl.start;
    e.size = pl.size;
    e.data_length = pl.datalen;
    return e;
}

bool EntryOf(const std::vector<unsigned char> &fis, int count, const char *szName, UPDTFISENTRY *pEntry)
{
    for (int i = 0; i < count; ++i) {
        UPDTFisDecode(FisEntryAt(fis.data(), i), pEntry);
        if (strcmp(pEntry->name, szName) == 0)
            return true;
    }
    return false;
}

bool SameEntry(const UPDTFISENTRY &a, const UPDTFISENTRY &b)
{
    return a.flash_base == b.flash_base && a.size == b.size && a.data_length == b.data_length;
}

// Gives the partition the place and bytes of `entry` (up to three tries),
// journaled under `what` ("write" or "restore") when fJournal.
bool Put(FlashDirectory *pDir, const Planned &pl, const UPDTFISENTRY &entry, const std::string &source,
         uint32_t cbData, const char *what, bool fJournal)
{
    if (fJournal && !updt_baseline::Journal(std::string("begin ") + what + " " + pl.old.name))
        return false;
    syslog(LOG_ERR, "%s: %s [%s] from %s", kWho, what, pl.old.name, source.c_str());
    bool done = false;
    for (int t = 0; t < UPDT_PATCH_ATTEMPTS && !done; ++t)
        done = FlashPutPartition(pDir, pl.dev, entry, source, cbData, kWho);
    return done && (!fJournal || updt_baseline::Journal(std::string("end ") + what + " " + pl.old.name));
}

// A baseline of an older build (no plan with checksums, no journal): every
// partition the installer's tables write goes back to its saved copy and
// entry, but kestcfg and the boot loader's configuration, which the unit
// itself changes and no run writes; one already so is left alone.
int RestoreOlder(const std::vector<UPDTFISENTRY> &entries)
{
    std::vector<unsigned char> now;
    int nowCount = 0;
    if (!FlashReadDirectory(gUpdt.szDevMtdPartition, &now, &nowCount)) {
        syslog(LOG_ERR, "%s(%d): fail to read %s", kWho, __LINE__, gUpdt.szDevMtdPartition);
        KLIB_ERR(ERR_READ_FAILED);
        return -1;
    }
    int ret = 0;
    FlashDirectory dir;
    FlashDirectoryFrom(now.data(), nowCount, &dir);
    for (int r = 0; r < gUpdt.patchCount; ++r) {
        const char *part = gUpdt.patchInfo[r].part;
        if (part == nullptr || strcasecmp(part, "kestcfg") == 0 || strcasecmp(part, "RedBoot Config") == 0 ||
            strcasecmp(part, kFisName) == 0)
            continue;
        for (const UPDTFISENTRY &old : entries) {
            if (strcmp(old.name, part) != 0)
                continue;
            Planned pl;
            pl.old = old;
            pl.dev = SzUPDTGetDeviceByName(old.name);
            UPDTFISENTRY cur;
            bool ok = pl.dev != nullptr && updt_baseline::ReadSaved(std::string("mtd_") + old.name, &pl.saved);
            if (ok && OldIntact(pl, {}, true, &ok) && EntryOf(now, nowCount, old.name, &cur) && SameEntry(cur, old))
                continue;
            bool done = false;
            for (int t = 0; ok && t < UPDT_PATCH_ATTEMPTS && !done; ++t)
                done = FlashRestorePartition(&dir, pl.dev, old, BackupPath(old.name));
            if (!done) {
                KLIB_ERR(ERR_WRITE_FAILED);
                ret = -1;
            }
        }
    }
    return ret;
}

// One partition of a group update's plan: its new place and data length, and
// for one it moved without an image, its held data.
struct Held {
    uint32_t start = 0, size = 0, datalen = 0;
    std::string name, data;
    bool held = false;
    const char *dev = nullptr;
};

// The hold's lines "<start> <size> <data length> <md5 or -> <name>", each
// held one with its held data as the checksum says. false when a line does
// not fit.
bool ReadHeld(const std::string &text, std::vector<Held> *pPlan)
{
    for (size_t pos = strlen(updt_baseline::kHeldPlanHead); pos < text.size();) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            return false;
        const char *p = text.data() + pos, *e = text.data() + end;
        pos = end + 1;
        Held h;
        for (uint32_t *field : {&h.start, &h.size, &h.datalen}) {
            auto [q, ec] = std::from_chars(p, e, *field);
            if (ec != std::errc() || q == e || *q != ' ')
                return false;
            p = q + 1;
        }
        std::string md5;
        if (e - p > 2 && p[0] == '-' && p[1] == ' ') {
            p += 2;
        } else {
            if (e - p < 34 || p[32] != ' ' || !IsMd5(std::string_view(p, 32)))
                return false;
            md5.assign(p, 32);
            p += 33;
            h.held = true;
        }
        h.name.assign(p, e);
        for (const Held &q : *pPlan)
            if (q.name == h.name)
                return false;
        h.dev = SzUPDTGetDeviceByName(h.name.c_str());
        if (h.dev == nullptr || h.size == 0 || h.datalen > h.size)
            return false;
        if (h.held && (h.datalen == 0 || !updt_baseline::ReadSaved("held_" + h.name, &h.data) ||
                       h.data.size() != h.datalen || updt_baseline::Md5Hex(h.data.data(), h.data.size()) != md5))
            return false;
        pPlan->push_back(std::move(h));
    }
    for (const Held &h : *pPlan)
        if (h.held)
            return true;
    return false;
}

// Where a held partition stands: its entry marked; at its new place with its
// held data; with its held data elsewhere (not moved yet); or with other
// data, which another run wrote since. false when its entry or its bytes
// cannot be read.
enum class HeldState { kMarked, kPlaced, kUnmoved, kOther };

bool StateOf(const Held &h, const std::vector<unsigned char> &fis, int count, HeldState *pState)
{
    UPDTFISENTRY cur;
    if (!EntryOf(fis, count, h.name.c_str(), &cur))
        return false;
    if (cur.data_length == kFlashEntryMarked) {
        *pState = HeldState::kMarked;
        return true;
    }
    std::string bytes;
    if (cur.size == 0 || !ReadRange(h.dev, cur.flash_base, cur.size, &bytes))
        return false;
    const bool same = cur.data_length == h.datalen && bytes.compare(0, h.datalen, h.data) == 0;
    *pState = !same ? HeldState::kOther
              : cur.flash_base == h.start && cur.size == h.size ? HeldState::kPlaced : HeldState::kUnmoved;
    return true;
}

// A group update's hold: the partitions it moved without an image, whose old
// data it held, and the new places of its plan. While an entry of the plan
// is marked (a write, a move, or the erase of a neighbour was cut), each held
// partition not yet at its new place is written there from its held data,
// before anything else (writing one may mark another, written in turn); then
// each marked entry of a partition the update has an image of is given its
// new place (still marked) where that flash is free, so that the next
// install writes it from its image without moving the others again. A held
// partition holding other data was written by another run since, and is
// left. 0 once every partition written reads back as held; 1 when the hold
// does not read; -1 when one cannot be written or read.
int RestoreHeld(const std::string &text)
{
    std::vector<Held> plan;
    if (!ReadHeld(text, &plan)) {
        syslog(LOG_ERR, "%s(%d): the held data of a group update does not read", kWho, __LINE__);
        KLIB_ERR(ERR_BAD_FORMAT);
        return 1;
    }
    std::vector<unsigned char> now;
    int count = 0;
    auto readDir = [&] {
        if (FlashReadDirectory(gUpdt.szDevMtdPartition, &now, &count))
            return true;
        syslog(LOG_ERR, "%s(%d): fail to read %s", kWho, __LINE__, gUpdt.szDevMtdPartition);
        KLIB_ERR(ERR_READ_FAILED);
        return false;
    };
    auto anyMarked = [&] {
        UPDTFISENTRY cur;
        for (const Held &h : plan)
            if (EntryOf(now, count, h.name.c_str(), &cur) && cur.data_length == kFlashEntryMarked)
                return true;
        return false;
    };
    std::vector<bool> written(plan.size(), false);
    for (size_t round = 0; round <= 2 * plan.size(); ++round) {
        if (!readDir())
            return -1;
        if (!anyMarked())
            break;
        Held *next = nullptr;
        for (size_t i = 0; i < plan.size() && next == nullptr; ++i) {
            HeldState st = HeldState::kOther;
            if (!plan[i].held)
                continue;
            if (!StateOf(plan[i], now, count, &st)) {
                syslog(LOG_ERR, "%s(%d): [%s] cannot be read", kWho, __LINE__, plan[i].name.c_str());
                KLIB_ERR(ERR_READ_FAILED);
                return -1;
            }
            if (st == HeldState::kMarked || st == HeldState::kUnmoved) {
                next = &plan[i];
                written[i] = true;
            }
        }
        if (next == nullptr)
            break;
        UPDTFISENTRY entry;
        EntryOf(now, count, next->name.c_str(), &entry);
        entry.flash_base = next->start;
        entry.size = next->size;
        entry.data_length = next->datalen;
        syslog(LOG_ERR, "%s: writing [%s] at its new place from its held data", kWho, next->name.c_str());
        FlashDirectory dir;
        FlashDirectoryFrom(now.data(), count, &dir);
        bool done = false;
        for (int t = 0; t < UPDT_PATCH_ATTEMPTS && !done; ++t)
            done = FlashPutPartition(&dir, next->dev, entry, updt_baseline::HeldPath(next->name.c_str()),
                                     next->datalen, kWho);
        if (!done) {
            KLIB_ERR(ERR_WRITE_FAILED);
            return -1;
        }
    }
    if (!readDir())
        return -1;
    // The marked partitions the update writes from its images: their new
    // places, where no other entry lies.
    for (const Held &h : plan) {
        UPDTFISENTRY cur;
        if (h.held || !EntryOf(now, count, h.name.c_str(), &cur) || cur.data_length != kFlashEntryMarked ||
            (cur.flash_base == h.start && cur.size == h.size))
            continue;
        bool free = true;
        for (int i = 0; i < count && free; ++i) {
            UPDTFISENTRY o;
            UPDTFisDecode(FisEntryAt(now.data(), i), &o);
            free = strcmp(o.name, cur.name) == 0 || o.size == 0 ||
                   !(o.flash_base < uint64_t(h.start) + h.size && h.start < uint64_t(o.flash_base) + o.size);
        }
        if (!free)
            continue;
        UPDTFISENTRY entry = cur;
        entry.flash_base = h.start;
        entry.size = h.size;
        FlashDirectory dir;
        FlashDirectoryFrom(now.data(), count, &dir);
        if (!FlashDirectorySet(&dir, entry, kWho) || !readDir()) {
            KLIB_ERR(ERR_WRITE_FAILED);
            return -1;
        }
    }
    // Each device of the plan laid out as its unmarked entry says, as a
    // restart would: a cut run may have moved one before it marked the
    // entry. Then each written partition read back.
    for (const Held &h : plan) {
        UPDTFISENTRY cur;
        if (EntryOf(now, count, h.name.c_str(), &cur) && cur.data_length != kFlashEntryMarked && cur.size != 0 &&
            KESTMTDModifyPartitionSize(h.dev, cur.flash_base, cur.size) != 0) {
            syslog(LOG_ERR, "%s: KESTMTDModifyPartitionSize() fail", kWho);
            KLIB_ERR(ERR_NO_DEVICE);
            return -1;
        }
    }
    for (size_t i = 0; i < plan.size(); ++i) {
        HeldState st = HeldState::kOther;
        if (!plan[i].held)
            continue;
        const bool read = StateOf(plan[i], now, count, &st);
        if (written[i] && (!read || st != HeldState::kPlaced)) {
            syslog(LOG_ERR, "%s(%d): [%s] does not read back as its held data", kWho, __LINE__, plan[i].name.c_str());
            KLIB_ERR(ERR_READ_FAILED);
            return -1;
        }
        if (read && st == HeldState::kOther)
            syslog(LOG_ERR, "%s: [%s] holds other data than its held data: written since, left as it is", kWho,
                   plan[i].name.c_str());
    }
    return 0;
}

}  // namespace

int UPDTRestoreBaseline(void)
{
    // A group update's hold has no saved directory or partitions of its own.
    {
        std::string text;
        struct stat st;
        if (lstat(updt_baseline::PlanPath().c_str(), &st) == 0 && updt_baseline::ReadSaved("plan", &text) &&
            text.compare(0, strlen(updt_baseline::kHeldPlanHead), updt_baseline::kHeldPlanHead) == 0)
            return RestoreHeld(text);
    }
    std::vector<unsigned char> fis;
    int count = 0;
    if (!FlashReadDirectory(BackupPath(kFisName).c_str(), &fis, &count)) {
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
    // The plan's own first line tells its form: without it (or without a
    // plan) the baseline is an older build's, which kept no journal.
    std::string text;
    struct stat st;
    const bool havePlan = lstat(updt_baseline::PlanPath().c_str(), &st) == 0;
    if (havePlan && !updt_baseline::ReadSaved("plan", &text)) {
        syslog(LOG_ERR, "%s(%d): the plan of the saved partitions cannot be read", __func__, __LINE__);
        KLIB_ERR(ERR_READ_FAILED);
        return 1;
    }
    // A marked directory cannot boot: refusing would leave it so for good.
    // The saved partitions are the mark's (their checksums hold), so they
    // can always be put back; with a plan that reads, the run is completed.
    const bool marked = DirectoryMarked();
    if (text.compare(0, 7, "plan 2\n") != 0) {
        if (lstat(updt_baseline::JournalPath().c_str(), &st) == 0 && !marked) {
            syslog(LOG_ERR, "%s(%d): a journal without its plan", __func__, __LINE__);
            KLIB_ERR(ERR_BAD_FORMAT);
            return 1;
        }
        syslog(LOG_ERR, "%s(%d): the saved partitions are an older build's or their plan does not read: putting "
               "them back", __func__, __LINE__);
        return RestoreOlder(entries);
    }
    std::vector<Planned> plan;
    bool rollback = false;
    if (!ReadPlan(text, entries, &plan)) {
        syslog(LOG_ERR, "%s(%d): the plan of the saved partitions is damaged", __func__, __LINE__);
        if (marked)
            return RestoreOlder(entries);
        KLIB_ERR(ERR_BAD_FORMAT);
        return 1;
    }
    const bool haveJournal = lstat(updt_baseline::JournalPath().c_str(), &st) == 0;
    // Without a journal that reads, nothing tells what the run did: over a
    // marked directory every planned partition is written from its new data
    // (journal untouched, so a later run does the same), else nothing is.
    bool blind = false;
    if (!ReadJournal(&plan, &rollback)) {
        syslog(LOG_ERR, "%s(%d): the journal of the saved partitions is damaged", __func__, __LINE__);
        if (!marked) {
            KLIB_ERR(ERR_BAD_FORMAT);
            return 1;
        }
        blind = true;
        rollback = false;
    }
    std::vector<unsigned char> now;
    int nowCount = 0;
    if (!FlashReadDirectory(gUpdt.szDevMtdPartition, &now, &nowCount)) {
        syslog(LOG_ERR, "%s(%d): fail to read %s", __func__, __LINE__, gUpdt.szDevMtdPartition);
        KLIB_ERR(ERR_READ_FAILED);
        return -1;
    }
    std::vector<UPDTFISENTRY> current(plan.size());
    for (size_t i = 0; i < plan.size(); ++i)
        if (!EntryOf(now, nowCount, plan[i].old.name, &current[i])) {
            syslog(LOG_ERR, "%s(%d): [%s] has no entry in %s", __func__, __LINE__, plan[i].old.name,
                   gUpdt.szDevMtdPartition);
            KLIB_ERR(ERR_NOT_FOUND);
            return 1;
        }
    // What each partition needs, decided from the journal before anything is
    // written: the one a kill cut is written again whatever it holds; one
    // done, or untouched, must hold what the record says, else someone else
    // changed the flash since and nothing here can tell what it should hold.
    std::vector<bool> needs(plan.size(), blind);
    const char *changed = nullptr;
    for (size_t i = 0; i < plan.size() && changed == nullptr && !blind; ++i) {
        const Planned &pl = plan[i];
        bool ok = true;
        if (!rollback) {
            // Whoever wrote it, a partition holding its new data in full is done.
            const bool done = HoldsNew(pl, &ok);
            needs[i] = !done || !SameEntry(current[i], NewEntry(pl));
            if (ok && !done &&
                (pl.step == Step::kWriteEnded || (pl.step == Step::kNone && !OldIntact(pl, plan, false, &ok))))
                changed = pl.old.name;
        } else {
            const bool done = OldIntact(pl, plan, true, &ok);
            needs[i] = !done || !SameEntry(current[i], pl.old);
            // One written and not yet restored holds what its run wrote.
            if (ok && !done &&
                (pl.step == Step::kRestoreEnded || (pl.step == Step::kNone && !OldIntact(pl, plan, false, &ok)) ||
                 (pl.step == Step::kWriteEnded && !NewIntact(pl, plan, &ok))))
                changed = pl.old.name;
        }
        if (!ok) {
            KLIB_ERR(ERR_READ_FAILED);
            return -1;
        }
    }
    // A journal gone from a run that changed the flash: as a damaged one.
    if (changed != nullptr && !haveJournal && marked) {
        syslog(LOG_ERR, "%s(%d): [%s] was changed and the journal is gone", __func__, __LINE__, changed);
        changed = nullptr;
        blind = true;
        needs.assign(plan.size(), true);
    }
    if (changed != nullptr) {
        syslog(LOG_ERR, "%s(%d): [%s] holds data that neither the run that saved it nor its rollback wrote", __func__,
               __LINE__, changed);
        // Nothing is written: each partition covers again what its entry says.
        for (size_t i = 0; i < plan.size(); ++i)
            if (current[i].size != 0)
                KESTMTDModifyPartitionSize(plan[i].dev, current[i].flash_base, current[i].size);
        KLIB_ERR(ERR_EXISTS);
        return 1;
    }
    syslog(LOG_ERR, "%s(%d): %s the run that saved the partitions", __func__, __LINE__,
           blind ? "without its journal, completing" : rollback ? "finishing the rollback of" : "completing");
    // Rolled forward from the saved new data, or back from the saved old
    // content; every partition then reads back as its checksum says.
    FlashDirectory dir;
    FlashDirectoryFrom(now.data(), nowCount, &dir);
    for (size_t i = 0; i < plan.size(); ++i) {
        const Planned &pl = plan[i];
        const bool ok = !needs[i] ? true
                        : rollback ? Put(&dir, pl, pl.old, BackupPath(pl.old.name), pl.old.size, "restore", true)
                                   : Put(&dir, pl, NewEntry(pl), updt_baseline::NewDataPath(pl.old.name),
                                         pl.datalen, "write", !blind);
        if (!ok) {
            KLIB_ERR(ERR_WRITE_FAILED);
            return -1;
        }
    }
    if (!FlashReadDirectory(gUpdt.szDevMtdPartition, &now, &nowCount)) {
        KLIB_ERR(ERR_READ_FAILED);
        return -1;
    }
    for (const Planned &pl : plan) {
        UPDTFISENTRY cur;
        if (!EntryOf(now, nowCount, pl.old.name, &cur) || !SameEntry(cur, rollback ? pl.old : NewEntry(pl))) {
            syslog(LOG_ERR, "%s(%d): the entry of [%s] is not the one written", __func__, __LINE__, pl.old.name);
            KLIB_ERR(ERR_READ_FAILED);
            return -1;
        }
        std::string bytes;
        const uint32_t start = rollback ? pl.old.flash_base : pl.start, size = rollback ? pl.old.size : pl.size;
        const uint32_t cb = rollback ? pl.old.size : pl.datalen;
        if (!ReadRange(pl.dev, start, size, &bytes) ||
            updt_baseline::Md5Hex(bytes.data(), cb) != (rollback ? pl.oldMd5 : pl.newMd5)) {
            syslog(LOG_ERR, "%s(%d): [%s] does not read back as its checksum says", __func__, __LINE__, pl.old.name);
            KLIB_ERR(ERR_READ_FAILED);
            return -1;
        }
    }
    return 0;
}
