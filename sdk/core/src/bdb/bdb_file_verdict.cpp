// Verdicts of the whole-structure check, shared by every process: most
// callers are short programs that open a store once, so a memo of their own
// would never be read again. A verdict names one state of one file (device,
// inode, size, modification and change time to the nanosecond); any write,
// rename, truncation or touch gives the file another state. The table is
// written only by root, and read only when root alone can have written it:
// a table that is missing, a link, not root's, writable by others or damaged
// holds no verdict at all.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <mutex>

#include "bdb_internal.h"
#include "kest/byteorder.h"
#include "kestcore/file_rewrite.h"
#include "kestcore/file_state.h"

namespace {

constexpr char kVerdictMagic[8] = {'K', 'B', 'D', 'B', 'V', 'R', 'D', '1'};
constexpr size_t kVerdictHead = 12;      // magic, count
constexpr size_t kVerdictEntry = 48;     // dev, ino, size, mtime, ctime (seconds 8, nanoseconds 4 each)
constexpr size_t kVerdictSum = 8;
constexpr uint32_t kVerdictMax = 64;  // the live stores with room to spare; older states drop out
constexpr size_t kVerdictTable = kVerdictHead + kVerdictMax * kVerdictEntry + kVerdictSum;

struct VerdictTable {
    uint8_t bytes[kVerdictTable];
    uint32_t count = 0;
    const uint8_t *Entry(uint32_t i) const { return bytes + kVerdictHead + size_t(i) * kVerdictEntry; }
};

uint64_t VerdictSum(const uint8_t *pb, size_t cb)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < cb; ++i)
        h = (h ^ pb[i]) * 0x100000001b3ull;
    return h;
}

void VerdictEntryOf(const struct stat *pst, uint8_t *pb)
{
    store_be64(pb, uint64_t(pst->st_dev));
    store_be64(pb + 8, uint64_t(pst->st_ino));
    store_be64(pb + 16, uint64_t(pst->st_size));
    store_be64(pb + 24, uint64_t(int64_t(pst->st_mtim.tv_sec)));
    store_be32(pb + 32, uint32_t(pst->st_mtim.tv_nsec));
    store_be64(pb + 36, uint64_t(int64_t(pst->st_ctim.tv_sec)));
    store_be32(pb + 44, uint32_t(pst->st_ctim.tv_nsec));
}

// Root alone can have put this there.
bool VerdictRootOnly(const struct stat &st, bool fDir)
{
    return (fDir ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode) && 1 == st.st_nlink) && 0 == st.st_uid &&
           0 == (st.st_mode & (S_IWGRP | S_IWOTH));
}

// The table as last read by this process, with the state it was read in: a
// process that opens stores again and again reads it again only once it has
// changed (it is only ever replaced whole, or changed by root).
// Beside it, the states this process found good (in the table or by its own
// check): a store opened again and again in one process is then not looked
// up in the table each time. A state is a fact about the file, so this never
// goes stale; it only forgets.
struct VerdictCache {
    std::mutex lock;
    bool valid = false;
    struct stat st = {};
    VerdictTable t;
    static constexpr uint32_t kKnownMax = 16;
    uint8_t known[kKnownMax][kVerdictEntry] = {};
    uint32_t nKnown = 0, nextKnown = 0;
    bool Knows(const uint8_t *pb) const
    {
        for (uint32_t i = 0; i < nKnown; ++i)
            if (0 == memcmp(known[i], pb, kVerdictEntry))
                return true;
        return false;
    }
    void Learn(const uint8_t *pb)
    {
        if (Knows(pb))
            return;
        memcpy(known[nextKnown], pb, kVerdictEntry);
        nextKnown = (nextKnown + 1) % kKnownMax;
        nKnown = nKnown < kKnownMax ? nKnown + 1 : kKnownMax;
    }
};

VerdictCache &TheCache()
{
    static VerdictCache c;
    return c;
}

// The table as stored, or false (count 0) when it holds no verdict. The
// caller holds the cache's lock.
bool VerdictLoad(VerdictCache &c, VerdictTable *pt)
{
    pt->count = 0;
    struct timespec start = {};
    clock_gettime(CLOCK_REALTIME_COARSE, &start);  // see kfile::Settled
    struct stat st;
    if (0 != lstat(KLIBBDB_VERDICT_FILE, &st) || !VerdictRootOnly(st, false))
        return false;
    if (c.valid && kfile::SameState(c.st, st)) {
        *pt = c.t;
        return true;
    }
    c.valid = false;
    int fd = open(KLIBBDB_VERDICT_FILE, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat now;
    ssize_t n = -1;
    if (0 == fstat(fd, &now) && kfile::SameState(st, now) && st.st_size <= off_t(kVerdictTable))
        n = pread(fd, pt->bytes, kVerdictTable, 0);
    close(fd);
    if (n < ssize_t(kVerdictHead + kVerdictSum) || 0 != memcmp(pt->bytes, kVerdictMagic, sizeof(kVerdictMagic)))
        return false;
    uint32_t count = load_be32(pt->bytes + 8);
    if (count > kVerdictMax || size_t(n) != kVerdictHead + count * kVerdictEntry + kVerdictSum ||
        load_be64(pt->bytes + n - kVerdictSum) != VerdictSum(pt->bytes, size_t(n) - kVerdictSum))
        return false;
    pt->count = count;
    c.valid = kfile::Settled(st.st_ctim, start);
    c.t = *pt;
    c.st = st;
    return true;
}

}  // namespace

bool KLIBCBdbVerdictHolds(const struct stat *pst)
{
    uint8_t want[kVerdictEntry];
    VerdictEntryOf(pst, want);
    VerdictCache &c = TheCache();
    std::lock_guard<std::mutex> hold(c.lock);
    if (c.Knows(want))
        return true;
    VerdictTable t;
    if (!VerdictLoad(c, &t))
        return false;
    for (uint32_t i = 0; i < t.count; ++i)
        if (0 == memcmp(t.Entry(i), want, kVerdictEntry)) {
            c.Learn(want);
            return true;
        }
    return false;
}

void KLIBCBdbVerdictRecord(const struct stat *pst)
{
    {
        uint8_t entry[kVerdictEntry];
        VerdictEntryOf(pst, entry);
        VerdictCache &c = TheCache();
        std::lock_guard<std::mutex> hold(c.lock);
        c.Learn(entry);
    }
    // Nobody else can vouch for a table another user could have written.
    struct stat dir;
    if (0 != geteuid() || 0 != stat(KLIBBDB_VERDICT_DIR, &dir) || !VerdictRootOnly(dir, true))
        return;
    VerdictTable old;
    {
        VerdictCache &c = TheCache();
        std::lock_guard<std::mutex> hold(c.lock);
        VerdictLoad(c, &old);
    }
    VerdictTable t;
    memcpy(t.bytes, kVerdictMagic, sizeof(kVerdictMagic));
    VerdictEntryOf(pst, t.bytes + kVerdictHead);
    t.count = 1;
    // The newest first; an older state of the same file is no longer needed.
    for (uint32_t i = 0; i < old.count && t.count < kVerdictMax; ++i)
        if (0 != memcmp(old.Entry(i), t.bytes + kVerdictHead, 16)) {
            memcpy(t.bytes + kVerdictHead + size_t(t.count) * kVerdictEntry, old.Entry(i), kVerdictEntry);
            ++t.count;
        }
    store_be32(t.bytes + 8, t.count);
    size_t cb = kVerdictHead + size_t(t.count) * kVerdictEntry;
    store_be64(t.bytes + cb, VerdictSum(t.bytes, cb));
    cb += kVerdictSum;
    // Complete or not at all: a reader never sees a half-written table.
    kfile::FileRewrite rw;
    if (0 != rw.BeginReplace(KLIBBDB_VERDICT_FILE, 0644))
        return;
    if (cb != fwrite(t.bytes, 1, cb, rw.Out())) {
        rw.Abort();
        return;
    }
    rw.Commit();
}

void KLIBCBdbVerdictForget(void)
{
    VerdictCache &c = TheCache();
    std::lock_guard<std::mutex> hold(c.lock);
    c.nKnown = c.nextKnown = 0;
}
