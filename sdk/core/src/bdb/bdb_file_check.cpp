// Walks a B-tree store file as the 1.85 format lays it out, before the runtime
// sees it: the runtime trusts every size, offset and link of a page, so one
// damaged byte can make it read past a page, loop, or allocate gigabytes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <vector>

#include "bdb_internal.h"
#include "kestcore/file_state.h"
#include "kest/byteorder.h"

namespace {

constexpr uint32_t kMagic = 0x053162;
constexpr uint32_t kVersion = 3;
constexpr uint32_t kMinPageSize = 128;
constexpr uint32_t kMaxPageSize = 65536;
constexpr uint32_t kMetaSize = 24;       // magic, version, psize, free, nrecs, flags
constexpr uint32_t kMetaFlags = 0x20;    // no duplicates; the record-number flag is not a B-tree's
constexpr uint32_t kHeaderSize = 20;     // pgno, prevpg, nextpg, flags, lower, upper
constexpr uint32_t kRoot = 1;
constexpr bool kHostBig = std::endian::native == std::endian::big;

enum : uint8_t { kInternal = 0x01, kLeaf = 0x02, kOverflow = 0x04 };
constexpr uint32_t kTypeMask = 0x1f;
constexpr uint32_t kPreserve = 0x20;
constexpr uint8_t kBigData = 0x01;
constexpr uint8_t kBigKey = 0x02;
constexpr uint32_t kOverflowRef = 8;     // page number and total length
constexpr uint32_t kReadChunk = 256 * 1024;

// Walk marks: not reached yet, on the path being walked, checked.
enum : uint8_t { kNew, kOnPath, kDone };

struct Page {
    uint8_t type = 0;
    uint32_t prev = 0;
    uint32_t next = 0;
    uint32_t nItems = 0;      // of a leaf or internal page
    uint32_t firstChild = 0;  // index into the children of every internal page
    uint32_t chainPages = 0;  // for a chain's first page, once walked
    uint32_t chainOf = 0;     // the first page of the chain it is on
};

struct OverflowRef {
    uint32_t head;
    uint32_t size;
};

struct Reader {
    bool big = false;
    uint32_t U32(const uint8_t *p) const { return big ? load_be32(p) : load_le32(p); }
    uint16_t U16(const uint8_t *p) const { return big ? load_be16(p) : load_le16(p); }
};

uint32_t Align4(uint32_t n) { return (n + 3) & ~3u; }

// Reads exactly cb bytes at off; false (errno set) on a short read.
bool ReadAt(int fd, uint8_t *pb, size_t cb, uint64_t off)
{
    while (cb > 0) {
        ssize_t n = pread(fd, pb, cb, off_t(off));
        if (n < 0 && EINTR == errno)
            continue;
        if (n <= 0) {
            if (0 == n)
                errno = EIO;
            return false;
        }
        pb += n;
        cb -= size_t(n);
        off += uint64_t(n);
    }
    return true;
}

struct Checker {
    Reader rd;
    uint32_t psize = 0;
    uint32_t nPages = 0;
    uint32_t freeHead = 0;
    std::vector<Page> pages;
    std::vector<uint32_t> children;
    std::vector<OverflowRef> refs;
    uint64_t used[kMaxPageSize / 4 / 64];              // scratch: a page's 4-byte units in items
    std::vector<uint32_t> path;                        // scratch: one sibling chain
    std::vector<uint8_t> inTree;                       // reached from the root

    bool Meta(const uint8_t *pb, uint64_t cbFile)
    {
        if (kMagic == load_le32(pb))
            rd.big = false;
        else if (kMagic == load_be32(pb))
            rd.big = true;
        else
            return false;
        psize = rd.U32(pb + 8);
        freeHead = rd.U32(pb + 12);
        uint32_t flags = rd.U32(pb + 20);
        if (kVersion != rd.U32(pb + 4) || 0 != (flags & ~kMetaFlags))
            return false;
        if (psize < kMinPageSize || psize > kMaxPageSize || 0 != (psize & (psize - 1)))
            return false;
        // A whole number of pages, the meta page and the root at least.
        if (0 != cbFile % psize || cbFile / psize < 2 || cbFile / psize > UINT32_MAX)
            return false;
        nPages = uint32_t(cbFile / psize);
        return true;
    }

    // The overflow references of a leaf item, as the runtime will read them.
    // On a host of the other byte order it swaps the 4-byte words that it takes
    // for them in place, at fixed places from the key: those must stay inside
    // the item, and the references are read after the same swaps, in the
    // host's order (a value's lands right only with a 4-byte key or a big key).
    bool LeafRefs(const uint8_t *pBytes, uint8_t flags, uint32_t ksize, uint32_t cbItem)
    {
        uint8_t head[16];  // the swaps stay within the first 16 bytes
        uint32_t cbHead = std::min<uint32_t>(cbItem, sizeof(head));
        memcpy(head, pBytes, cbHead);
        if (rd.big != kHostBig) {
            uint32_t p = 0, nSwaps = 0, at[4];
            if (flags & kBigKey) {
                at[nSwaps++] = p;
                at[nSwaps++] = p += 4;
            }
            if (flags & kBigData) {
                at[nSwaps++] = p += 4;
                at[nSwaps++] = p += 4;
            }
            for (uint32_t i = 0; i < nSwaps; ++i) {
                if (at[i] + 4 > cbHead)
                    return false;
                std::reverse(head + at[i], head + at[i] + 4);
            }
        }
        auto ref = [&](uint32_t at) {
            uint8_t b[8];
            for (uint32_t i = 0; i < 8; ++i)
                b[i] = at + i < cbHead ? head[at + i] : pBytes[at + i];
            Reader host{kHostBig};
            return OverflowRef{host.U32(b), host.U32(b + 4)};
        };
        if (flags & kBigKey)
            refs.push_back(ref(0));
        if (flags & kBigData)
            refs.push_back(ref(ksize));
        return true;
    }

    // One entry of a leaf or internal page at off; its aligned length in *pcb.
    bool Entry(const uint8_t *pb, uint8_t type, uint32_t off, uint32_t *pcb)
    {
        uint32_t room = psize - off;
        if (type == kLeaf) {
            if (room < 9)
                return false;
            uint32_t ksize = rd.U32(pb + off), dsize = rd.U32(pb + off + 4);
            uint8_t flags = pb[off + 8];
            if (0 != (flags & ~(kBigKey | kBigData)) || ksize > room || dsize > room ||
                9 + uint64_t(ksize) + dsize > room)
                return false;
            if ((flags & kBigKey) && kOverflowRef != ksize)
                return false;
            if ((flags & kBigData) && kOverflowRef != dsize)
                return false;
            *pcb = Align4(9 + ksize + dsize);
            if ((flags & (kBigKey | kBigData)) && *pcb <= room && !LeafRefs(pb + off + 9, flags, ksize, *pcb - 9))
                return false;
        } else {
            if (room < 9)
                return false;
            uint32_t ksize = rd.U32(pb + off);
            uint8_t flags = pb[off + 8];
            if (0 != (flags & ~kBigKey) || ksize > room - 9)
                return false;
            if (flags & kBigKey) {
                if (kOverflowRef != ksize)
                    return false;
                refs.push_back({rd.U32(pb + off + 9), rd.U32(pb + off + 13)});
            }
            children.push_back(rd.U32(pb + off + 4));
            *pcb = Align4(9 + ksize);
        }
        // No item holds more than the runtime keeps on a page (it moves
        // larger keys and values to overflow pages), so that a split of any
        // page always finds room for two of them.
        return *pcb <= room && *pcb <= Align4(9 + (psize - kHeaderSize) / 2 - 14);
    }

    // Marks units [first, first + n) of the page as in an item; false when
    // one already was.
    bool Claim(uint32_t first, uint32_t n)
    {
        while (n > 0) {
            uint32_t bit = first % 64, take = std::min(n, 64 - bit);
            uint64_t mask = (take == 64 ? ~uint64_t(0) : ((uint64_t(1) << take) - 1)) << bit;
            if (used[first / 64] & mask)
                return false;
            used[first / 64] |= mask;
            first += take;
            n -= take;
        }
        return true;
    }

    // Everything a page says about itself: number, type, bounds, slots, items.
    bool PageItself(const uint8_t *pb, uint32_t pgno)
    {
        Page &pg = pages[pgno];
        uint32_t flags = rd.U32(pb + 12);
        pg.type = uint8_t(flags & kTypeMask);
        pg.prev = rd.U32(pb + 4);
        pg.next = rd.U32(pb + 8);
        if (pgno != rd.U32(pb) || 0 != (flags & ~(kTypeMask | kPreserve)))
            return false;
        if (kOverflow == pg.type)
            return true;  // bytes only; its chain is checked from the references
        if (kLeaf != pg.type && kInternal != pg.type)
            return false;
        uint32_t lower = rd.U16(pb + 16), upper = rd.U16(pb + 18);
        if (lower < kHeaderSize || 0 != (lower - kHeaderSize) % 2 || lower > upper || upper > psize)
            return false;
        uint32_t nSlots = (lower - kHeaderSize) / 2;
        pg.nItems = nSlots;
        pg.firstChild = uint32_t(children.size());
        // Items never overlap: the runtime moves and splits them by length.
        memset(used, 0, psize / 4 / 8);
        for (uint32_t i = 0; i < nSlots; ++i) {
            uint32_t off = rd.U16(pb + kHeaderSize + 2 * i), cb = 0;
            if (off < upper || off >= psize || 0 != off % 4 || !Entry(pb, pg.type, off, &cb) || !Claim(off / 4, cb / 4))
                return false;
        }
        return true;
    }

    bool Link(uint32_t pgno, uint8_t type) const
    {
        return pgno >= kRoot && pgno < nPages && type == pages[pgno].type;
    }

    // A sibling chain from a page of the tree: every page on it of the page's
    // own type, and no loop. The runtime's cursor follows it. (A store with
    // duplicate keys links, after deletes, cut-off leaves into it, so it
    // need not match the tree's order.)
    bool Siblings(uint32_t start, bool fNext, std::vector<uint8_t> &color)
    {
        uint8_t type = pages[start].type;
        path.clear();
        for (uint32_t p = start; 0 != p; p = fNext ? pages[p].next : pages[p].prev) {
            if (!Link(p, type) || kOnPath == color[p])
                return false;
            if (kDone == color[p])
                break;
            // A cursor stepping onto an empty page reads slots it does not
            // have; only an empty store's root leaf, alone, has none.
            if (0 == pages[p].nItems && !(kRoot == p && 0 == pages[p].prev && 0 == pages[p].next))
                return false;
            color[p] = kOnPath;
            path.push_back(p);
        }
        for (uint32_t q : path)
            color[q] = kDone;
        return true;
    }

    // From the root down: every child a leaf or internal page in the file,
    // and reached once (the runtime descends until it meets a leaf, and
    // rewrites a page through the one parent it came from).
    bool Tree()
    {
        std::vector<uint8_t> nextColor(nPages), prevColor(nPages);
        std::vector<std::pair<uint32_t, uint32_t>> stack;  // page, next child
        inTree.assign(nPages, 0);
        if (!Link(kRoot, kLeaf) && !Link(kRoot, kInternal))
            return false;
        stack.emplace_back(kRoot, 0);
        inTree[kRoot] = 1;
        while (!stack.empty()) {
            auto &[p, i] = stack.back();
            const Page &pg = pages[p];
            if (0 == i && (!Siblings(p, true, nextColor) || !Siblings(p, false, prevColor)))
                return false;
            // The runtime reads slot 0 of an internal page unasked.
            if (kInternal == pg.type && 0 == pg.nItems)
                return false;
            if (kLeaf == pg.type || i == pg.nItems) {
                stack.pop_back();
                continue;
            }
            uint32_t c = children[pg.firstChild + i++];
            if ((!Link(c, kLeaf) && !Link(c, kInternal)) || inTree[c])
                return false;
            inTree[c] = 1;
            stack.emplace_back(c, 0);
        }
        return true;
    }

    // Every big key or value: a chain of overflow pages just long enough, and
    // ending there. A key promoted to an internal page shares its leaf's chain;
    // no other two references meet.
    bool Chains()
    {
        const uint32_t perPage = psize - kHeaderSize;
        for (const OverflowRef &r : refs) {
            if (0 == r.size || !Link(r.head, kOverflow))
                return false;
            uint32_t need = uint32_t((uint64_t(r.size) + perPage - 1) / perPage);
            Page &head = pages[r.head];
            if (0 == head.chainPages) {
                uint32_t n = 0;
                for (uint32_t p = r.head; 0 != p; p = pages[p].next) {
                    if (!Link(p, kOverflow) || 0 != pages[p].chainOf)
                        return false;
                    pages[p].chainOf = r.head;
                    ++n;
                }
                head.chainPages = n;
            }
            if (need != head.chainPages)
                return false;
        }
        return true;
    }

    // The free list: pages in the file, no loop, none in use (the runtime
    // hands out its head as a new page and takes the next from it).
    bool FreeList()
    {
        for (uint32_t p = freeHead; 0 != p; p = pages[p].next) {
            if (p < kRoot || p >= nPages || inTree[p] || 0 != pages[p].chainOf)
                return false;
            inTree[p] = 1;  // so a loop ends here
        }
        return true;
    }
};

std::atomic<unsigned> g_walks{0};

}  // namespace

unsigned KLIBCBdbFileCheckWalks(void) { return g_walks.load(); }

int KLIBCBdbFileCheck(const char *szPath, uint64_t *pcbFile)
{
    *pcbFile = 0;
    struct stat st;
    if (0 == stat(szPath, &st) && S_ISREG(st.st_mode) && st.st_size > 0 && KLIBCBdbVerdictHolds(&st)) {
        *pcbFile = uint64_t(st.st_size);
        return 0;
    }
    // Before the first look: see kfile::Settled.
    struct timespec start = {};
    clock_gettime(CLOCK_REALTIME_COARSE, &start);
    // Whatever cannot be opened here is for the runtime to report (missing, a
    // folder, no access); O_NONBLOCK keeps a planted FIFO from blocking us.
    int fd = open(szPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return 0;
    if (0 != fstat(fd, &st)) {
        int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    if (!S_ISREG(st.st_mode) || 0 == st.st_size) {
        // An empty file is a new store to the runtime.
        close(fd);
        return 0;
    }
    ++g_walks;
    int ret = 1;
    Checker c;
    uint8_t meta[kMetaSize];
    std::vector<uint8_t> page;
    if (!ReadAt(fd, meta, sizeof(meta), 0)) {
        ret = uint64_t(st.st_size) < sizeof(meta) ? 1 : -1;
        goto out;
    }
    if (!c.Meta(meta, uint64_t(st.st_size)))
        goto out;
    // Many pages to a read: the file streams in once, at few calls.
    page.resize(size_t(std::max<uint32_t>(1, kReadChunk / c.psize)) * c.psize);
    c.pages.resize(c.nPages);
    for (uint32_t p = kRoot; p < c.nPages;) {
        uint32_t n = std::min<uint32_t>(uint32_t(page.size() / c.psize), c.nPages - p);
        if (!ReadAt(fd, page.data(), size_t(n) * c.psize, uint64_t(p) * c.psize)) {
            ret = -1;
            goto out;
        }
        for (uint32_t i = 0; i < n; ++i, ++p)
            if (!c.PageItself(page.data() + size_t(i) * c.psize, p))
                goto out;
    }
    if (c.Tree() && c.Chains() && c.FreeList()) {
        ret = 0;
        *pcbFile = uint64_t(st.st_size);
        struct stat after;
        if (kfile::Settled(st.st_ctim, start) && 0 == fstat(fd, &after) && kfile::SameState(st, after))
            KLIBCBdbVerdictRecord(&st);
    }
out:
    int err = errno;
    close(fd);
    errno = err;
    return ret;
}
