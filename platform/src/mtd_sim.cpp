// Host simulation of MTD partitions: regular files for the partitions' bytes,
// a small state file beside each, and a fault control file. Test equipment.
#include "mtd_sim.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "kest/byteorder.h"
#include "plat_sim.h"

namespace kplat::mtd {

namespace {

constexpr const char *kSuffix = ".mtdsim";
constexpr const char *kFaults = "mtd_faults";
constexpr const char *kCalls = "mtd.calls";

std::mutex gLock;
std::map<int, SimFd> gFds;

struct State {
    uint32_t start = 0;
    uint32_t erasesize = 0;
    bool locked = false;
};

bool LoadState(const std::string &path, State *pState)
{
    int fd = open((path + kSuffix).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buf[512];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n < 0)
        return false;
    buf[n] = '\0';
    std::istringstream in(buf);
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        unsigned long v = strtoul(line.c_str() + eq + 1, nullptr, 0);
        std::string key = line.substr(0, eq);
        if (key == "start")
            pState->start = uint32_t(v);
        else if (key == "erasesize")
            pState->erasesize = uint32_t(v);
        else if (key == "locked")
            pState->locked = v != 0;
    }
    return true;
}

bool SaveState(const std::string &path, const State &st)
{
    char text[128];
    int len = snprintf(text, sizeof text, "start=0x%08x\nerasesize=0x%x\nlocked=%d\n", st.start,
                       st.erasesize, st.locked ? 1 : 0);
    int fd = open((path + kSuffix).c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = write(fd, text, size_t(len)) == len;
    close(fd);
    return ok;
}

// Counts the call against the fault control file. 0: go on (after a stop,
// once continued); 1: corrupt the data; 2: tear it (a write or an erase),
// then kill; -1: fail with errno.
int Fault(const char *op, const std::string &path, bool armed)
{
    if (!armed)
        return 0;
    auto text = ReadControl(kFaults);
    if (!text)
        return 0;
    AppendControl(kCalls, std::string(op) + " " + path);
    std::istringstream in(*text);
    std::string line, kept, action;
    bool fired = false;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string name, act;
        long long count = 0;
        if (!(words >> name >> count) || (name != op && name != "any")) {
            kept += line + "\n";
            continue;
        }
        words >> act;
        if (count > 1) {
            kept += name + " " + std::to_string(count - 1) + (act.empty() ? "" : " " + act) + "\n";
        } else if (!fired) {
            fired = true;
            action = act;
        }
    }
    WriteControl(kFaults, kept);
    if (!fired)
        return 0;
    // The process stops just before the request (its parent acts, then lets
    // it go on): a change made exactly between two flash requests.
    if (action == "stop") {
        raise(SIGSTOP);
        return 0;
    }
    // A power cut or a kill just before the request reaches the flash.
    if (action == "kill" || (action == "tear" && strcmp(op, "write") != 0 && strcmp(op, "erase") != 0))
        kill(getpid(), SIGKILL);
    if (action == "tear")
        return 2;
    if (action == "corrupt" && (strcmp(op, "read") == 0 || strcmp(op, "write") == 0))
        return 1;
    int err = EIO;
    if (!action.empty() && action != "corrupt")
        std::from_chars(action.data(), action.data() + action.size(), err);
    errno = err;
    return -1;
}

void AndInto(uint8_t *__restrict pDst, const uint8_t *__restrict pSrc, size_t n)
{
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t a, b;
        memcpy(&a, pDst + i, 8);
        memcpy(&b, pSrc + i, 8);
        a &= b;
        memcpy(pDst + i, &a, 8);
    }
    for (; i < n; ++i)
        pDst[i] &= pSrc[i];
}

bool FillFF(int fd, off_t off, off_t len)
{
    static const std::vector<uint8_t> ones(65536, 0xFF);
    while (len > 0) {
        size_t n = size_t(std::min<off_t>(len, off_t(ones.size())));
        if (pwrite(fd, ones.data(), n, off) != ssize_t(n))
            return false;
        off += off_t(n);
        len -= off_t(n);
    }
    return true;
}

// The cut cells of a torn request: a mask of random bits, the same for the
// same place so that a failure repeats.
void RandomMask(std::vector<uint8_t> *pMask, uint64_t seed)
{
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (uint8_t &b : *pMask) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = uint8_t(x);
    }
}

// Another simulated partition of the same flash.
struct Sibling {
    std::string path;
    uint64_t start;
    uint64_t size;
};

std::vector<Sibling> Siblings(const std::string &path)
{
    std::vector<Sibling> out;
    auto slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return out;
    while (struct dirent *e = readdir(d)) {
        std::string name = e->d_name;
        size_t sl = strlen(kSuffix);
        if (name.size() <= sl || name.compare(name.size() - sl, sl, kSuffix) != 0)
            continue;
        std::string dev = (slash == std::string::npos ? "" : dir) + name.substr(0, name.size() - sl);
        struct stat st;
        State state;
        if (dev == path || stat(dev.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !LoadState(dev, &state))
            continue;
        out.push_back({dev, state.start, uint64_t(st.st_size)});
    }
    closedir(d);
    return out;
}

// Calls put(fd, sibling start, a, b) for every other partition covering some
// of [lo, hi) of the flash, with [a, b) the part it covers; false when one fails.
template <typename Put>
bool ThroughSiblings(const std::string &path, uint64_t lo, uint64_t hi, Put put)
{
    for (const Sibling &sib : Siblings(path)) {
        uint64_t a = std::max(lo, sib.start), b = std::min(hi, sib.start + sib.size);
        if (a >= b)
            continue;
        int sfd = open(sib.path.c_str(), O_WRONLY | O_CLOEXEC);
        if (sfd < 0)
            return false;
        bool ok = put(sfd, sib.start, a, b);
        close(sfd);
        if (!ok)
            return false;
    }
    return true;
}

// What the cells hold where no partition lies: one file beside the
// partitions, a byte per flash address (erased where never written).
std::string CellsPath(const std::string &path)
{
    auto slash = path.rfind('/');
    return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "mtd.cells";
}

// The kept cells of [start, start + size) over *pBytes (which holds 0xFF).
bool ReadCells(const std::string &cellsPath, uint64_t start, std::vector<uint8_t> *pBytes)
{
    int fd = open(cellsPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT;
    ssize_t n = pread(fd, pBytes->data(), pBytes->size(), off_t(start));
    close(fd);
    return n >= 0;
}

// Keeps the bytes of the cells from `start` on that no partition covers.
bool WriteCells(const std::string &cellsPath, uint64_t start, const std::vector<uint8_t> &bytes,
                const std::vector<bool> &covered)
{
    if (std::find(covered.begin(), covered.end(), false) == covered.end())
        return true;
    int fd = open(cellsPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0;
    // Cells never written read as erased.
    if (ok && uint64_t(st.st_size) < start + bytes.size())
        ok = FillFF(fd, st.st_size, off_t(start + bytes.size()) - st.st_size);
    for (size_t i = 0; ok && i < bytes.size();) {
        size_t j = i;
        while (j < bytes.size() && covered[j] == covered[i])
            ++j;
        if (!covered[i])
            ok = pwrite(fd, bytes.data() + i, j - i, off_t(start + i)) == ssize_t(j - i);
        i = j;
    }
    return close(fd) == 0 && ok;
}

bool FileSize(int fd, uint64_t *pSize)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return false;
    *pSize = uint64_t(st.st_size);
    return true;
}

}  // namespace

bool IsSimulated(const char *szPath)
{
#ifdef KEST_APPLIANCE
    (void)szPath;
    return false;
#else
    struct stat st;
    return stat(szPath, &st) == 0 && S_ISREG(st.st_mode) &&
           access((std::string(szPath) + kSuffix).c_str(), F_OK) == 0;
#endif
}

int Open(const char *szPath, int flags)
{
    SimFd s;
    s.path = szPath;
    s.accmode = flags & O_ACCMODE;
    s.armed = ControlExists(kFaults);
    if (Fault("open", s.path, s.armed) < 0)
        return -1;
    State st;
    if (!LoadState(s.path, &st))
        return -1;
    s.locked = st.locked;
    int fd = open(szPath, (s.accmode == O_RDONLY ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (!FileSize(fd, &s.size)) {
        close(fd);
        return -1;
    }
    std::lock_guard<std::mutex> g(gLock);
    gFds[fd] = s;
    return fd;
}

bool Lookup(int fd, SimFd *pOut)
{
    std::lock_guard<std::mutex> g(gLock);
    auto it = gFds.find(fd);
    if (it == gFds.end())
        return false;
    *pOut = it->second;
    return true;
}

// Keeps the open descriptors of a partition in step with its new size.
static void Resized(const std::string &path, uint64_t size)
{
    std::lock_guard<std::mutex> g(gLock);
    for (auto &[other, sim] : gFds)
        if (sim.path == path)
            sim.size = size;
}

int Close(int fd)
{
    {
        std::lock_guard<std::mutex> g(gLock);
        gFds.erase(fd);
    }
    return close(fd);
}

static void Advance(int fd, off_t n)
{
    std::lock_guard<std::mutex> g(gLock);
    auto it = gFds.find(fd);
    if (it != gFds.end())
        it->second.pos += n;
}

ssize_t Read(int fd, const SimFd &s, void *pBuf, size_t cb)
{
    if (s.accmode == O_WRONLY) {
        errno = EBADF;
        return -1;
    }
    int f = Fault("read", s.path, s.armed);
    if (f < 0)
        return -1;
    ssize_t n = pread(fd, pBuf, cb, s.pos);
    if (n > 0) {
        Advance(fd, n);
        if (f == 1)
            static_cast<uint8_t *>(pBuf)[0] ^= 0xFF;
    }
    return n;
}

ssize_t Write(int fd, const SimFd &s, const void *pBuf, size_t cb)
{
    if (s.accmode == O_RDONLY) {
        errno = EBADF;
        return -1;
    }
    if (pBuf == nullptr && cb != 0) {
        errno = EFAULT;
        return -1;
    }
    int f = Fault("write", s.path, s.armed);
    if (f < 0)
        return -1;
    if (s.locked) {
        errno = EROFS;
        return -1;
    }
    if (cb == 0)
        return 0;
    if (uint64_t(s.pos) >= s.size) {
        errno = ENOSPC;
        return -1;
    }
    size_t n = size_t(std::min<uint64_t>(cb, s.size - uint64_t(s.pos)));
    // NOR flash: a write can only clear bits.
    thread_local std::vector<uint8_t> cells;
    cells.resize(n);
    if (pread(fd, cells.data(), n, s.pos) != ssize_t(n))
        return -1;
    const uint8_t *src = static_cast<const uint8_t *>(pBuf);
    if (f == 2) {
        // Cut in the middle: the bits of the mask are not programmed yet.
        thread_local std::vector<uint8_t> mask;
        mask.resize(n);
        RandomMask(&mask, uint64_t(s.pos) + n);
        for (size_t i = 0; i < n; ++i)
            mask[i] |= src[i];
        AndInto(cells.data(), mask.data(), n);
    } else {
        AndInto(cells.data(), src, n);
    }
    if (f == 1)
        cells[0] = uint8_t(~src[0]);
    ssize_t w = pwrite(fd, cells.data(), n, s.pos);
    // The same cells, seen through any other partition covering them.
    State st;
    if (w > 0 && LoadState(s.path, &st)) {
        const uint64_t lo = uint64_t(st.start) + uint64_t(s.pos), hi = lo + uint64_t(w);
        if (!ThroughSiblings(s.path, lo, hi, [&](int sfd, uint64_t base, uint64_t a, uint64_t b) {
                return pwrite(sfd, cells.data() + (a - lo), size_t(b - a), off_t(a - base)) == ssize_t(b - a);
            }))
            return -1;
    }
    if (f == 2)
        kill(getpid(), SIGKILL);
    if (w > 0)
        Advance(fd, w);
    return w;
}

int GetInfo(int fd, const SimFd &s, struct mtd_info_user *pInfo)
{
    if (Fault("info", s.path, s.armed) < 0)
        return -1;
    State st;
    uint64_t size = 0;
    if (!LoadState(s.path, &st) || !FileSize(fd, &size))
        return -1;
    memset(pInfo, 0, sizeof *pInfo);
    pInfo->type = MTD_NORFLASH;
    pInfo->flags = MTD_CAP_NORFLASH;
    pInfo->size = uint32_t(size);
    pInfo->erasesize = st.erasesize;
    pInfo->writesize = 1;
    return 0;
}

// A region of whole erase blocks inside the partition.
static bool RegionOk(const State &st, uint64_t size, uint32_t start, uint32_t length)
{
    return st.erasesize != 0 && length != 0 && start % st.erasesize == 0 &&
           length % st.erasesize == 0 && uint64_t(start) + length <= size;
}

int Erase(int fd, const SimFd &s, uint32_t start, uint32_t length)
{
    const int f = Fault("erase", s.path, s.armed);
    if (f < 0)
        return -1;
    State st;
    uint64_t size = 0;
    if (!LoadState(s.path, &st) || !FileSize(fd, &size))
        return -1;
    if (st.locked) {
        errno = EROFS;
        return -1;
    }
    if (!RegionOk(st, size, start, length)) {
        errno = EINVAL;
        return -1;
    }
    // Cut in the middle: the first half erased, the rest only in some bits.
    const uint32_t whole = f == 2 ? length / 2 : length;
    std::vector<uint8_t> rest;
    if (f == 2) {
        rest.resize(length - whole);
        std::vector<uint8_t> mask(rest.size());
        RandomMask(&mask, uint64_t(st.start) + start + whole);
        if (pread(fd, rest.data(), rest.size(), off_t(start + whole)) != ssize_t(rest.size()))
            return -1;
        for (size_t i = 0; i < rest.size(); ++i)
            rest[i] |= mask[i];
    }
    uint64_t lo = uint64_t(st.start) + start, hi = lo + length;
    // The flash range [a, b) seen through a partition that starts at base.
    auto put = [&](int to, uint64_t base, uint64_t a, uint64_t b) {
        const uint64_t mid = lo + whole;
        if (a < std::min(b, mid) && !FillFF(to, off_t(a - base), off_t(std::min(b, mid) - a)))
            return false;
        const uint64_t c = std::max(a, mid);
        return c >= b ||
               pwrite(to, rest.data() + (c - mid), size_t(b - c), off_t(c - base)) == ssize_t(b - c);
    };
    if (!put(fd, st.start, lo, hi))
        return -1;
    // The same flash blocks, seen through any other partition covering them.
    if (!ThroughSiblings(s.path, lo, hi, put))
        return -1;
    if (f == 2)
        kill(getpid(), SIGKILL);
    return 0;
}

int SetLock(int fd, const SimFd &s, uint32_t start, uint32_t length, bool fLock)
{
    if (Fault(fLock ? "lock" : "unlock", s.path, s.armed) < 0)
        return -1;
    State st;
    uint64_t size = 0;
    if (!LoadState(s.path, &st) || !FileSize(fd, &size))
        return -1;
    if (!RegionOk(st, size, start, length)) {
        errno = EINVAL;
        return -1;
    }
    st.locked = fLock;
    if (!SaveState(s.path, st))
        return -1;
    std::lock_guard<std::mutex> g(gLock);
    for (auto &[other, sim] : gFds)
        if (sim.path == s.path)
            sim.locked = fLock;
    return 0;
}

int SetPartSize(int fd, const SimFd &s, const KESTMTDPARTSIZE *pArg)
{
    if (Fault("partsize", s.path, s.armed) < 0)
        return -1;
    State st;
    uint64_t oldSize = 0;
    if (!LoadState(s.path, &st) || !FileSize(fd, &oldSize))
        return -1;
    uint32_t es = st.erasesize;
    if (es == 0 || pArg->size == 0 || pArg->start % es != 0 || pArg->size % es != 0 ||
        uint64_t(pArg->start) + pArg->size > 0x100000000ull) {
        errno = EINVAL;
        return -1;
    }
    // The new range shows what the flash holds there: this partition's own
    // bytes where the ranges meet, the other partitions' bytes elsewhere, and
    // where no partition lies, what the cells kept since one last did (a move
    // changes no cell, as on NOR flash; never written: erased).
    uint64_t lo = pArg->start, hi = lo + pArg->size;
    std::vector<uint8_t> old(oldSize);
    if (pread(fd, old.data(), old.size(), 0) != ssize_t(old.size()))
        return -1;
    const std::string cellsPath = CellsPath(s.path);
    std::vector<uint8_t> bytes(pArg->size, 0xFF);
    if (!ReadCells(cellsPath, lo, &bytes))
        return -1;
    auto take = [&](int from, uint64_t fromStart, uint64_t fromSize) {
        uint64_t a = std::max(lo, fromStart), b = std::min(hi, fromStart + fromSize);
        if (a >= b)
            return true;
        return pread(from, bytes.data() + (a - lo), size_t(b - a), off_t(a - fromStart)) == ssize_t(b - a);
    };
    // The old range's cells that no partition covers after the move keep
    // their bytes beside the partitions.
    std::vector<bool> covered(oldSize, false);
    auto cover = [&](uint64_t from, uint64_t size) {
        uint64_t a = std::max<uint64_t>(st.start, from), b = std::min<uint64_t>(st.start + oldSize, from + size);
        for (uint64_t c = a; c < b; ++c)
            covered[c - st.start] = true;
    };
    cover(lo, pArg->size);
    for (const Sibling &sib : Siblings(s.path)) {
        int sfd = open(sib.path.c_str(), O_RDONLY | O_CLOEXEC);
        if (sfd < 0)
            return -1;
        bool ok = take(sfd, sib.start, sib.size);
        close(sfd);
        if (!ok)
            return -1;
        cover(sib.start, sib.size);
    }
    if (!take(fd, st.start, oldSize) || !WriteCells(cellsPath, st.start, old, covered))
        return -1;
    if (pwrite(fd, bytes.data(), bytes.size(), 0) != ssize_t(bytes.size()) ||
        ftruncate(fd, off_t(bytes.size())) != 0)
        return -1;
    Resized(s.path, bytes.size());
    st.start = pArg->start;
    return SaveState(s.path, st) ? 0 : -1;
}

int SetFisEntry(int fd, const SimFd &s, const KESTMTDFISINFO *pArg)
{
    if (Fault("fisentry", s.path, s.armed) < 0)
        return -1;
    size_t nameLen = strnlen(pArg->name, sizeof pArg->name);
    uint8_t entry[256];
    for (off_t off = 0;; off += off_t(sizeof entry)) {
        if (pread(fd, entry, sizeof entry, off) != ssize_t(sizeof entry) || entry[0] == 0xFF) {
            errno = ENOENT;
            return -1;
        }
        if (strnlen(reinterpret_cast<char *>(entry), 16) != nameLen || memcmp(entry, pArg->name, nameLen) != 0)
            continue;
        store_be32(entry + 16, pArg->flash_base);
        store_be32(entry + 24, pArg->size);
        store_be32(entry + 32, pArg->data_length);
        return pwrite(fd, entry, sizeof entry, off) == ssize_t(sizeof entry) ? 0 : -1;
    }
}

}  // namespace kplat::mtd
