/*
 * Compares record addresses and writes records out, either one by one or gathered into large
 * blocks. An active OutGather claims the single process-wide buffer for its descriptor; OutRecord
 * fills it for that descriptor and writes straight through for others. Flush has to be called for
 * the last partial block, because the destructor drops what is left.
 */
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "autoblock_internal.h"
#include "kest/err.h"

namespace kautoblock {
namespace {

// Rounded down to whole records, so that `used` reaches exactly this value and no record overruns
// the buffer: 44-byte records would give 1489 * 44 = 65516.
constexpr size_t kGatherMax = 64 * 1024 / KEST_AUTOBLOCK_REC_SIZE * KEST_AUTOBLOCK_REC_SIZE;
struct Gather {
    int fd = -1;
    size_t used = 0;
    char buf[kGatherMax] = {};
};
// One walk at a time per process (the process is single-threaded).
constinit Gather gAutoBlockGather;
Gather &TheGather() { return gAutoBlockGather; }

bool WriteAll(int fd, const char *p, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        // A result of 0 counts as a failure, since repeating it could loop forever.
        if (w <= 0) {
            KLIB_ERR(ERR_WRITE_FAILED);
            return false;
        }
        p += w;
        n -= size_t(w);
    }
    return true;
}

} // namespace

bool AddrEquals(const KESTAUTOBLOCKIPREC *pRec, const char *szIP)
{
    // One pass, the NUL included, never past the record's 40 bytes (the walk
    // compares every record, so no library call per record).
    for (size_t i = 0; i < sizeof pRec->szIP; ++i) {
        if (pRec->szIP[i] != szIP[i]) return false;
        if (szIP[i] == '\0') return true;
    }
    return false;
}

bool OutRecord(int fd, const KESTAUTOBLOCKIPREC *pRec)
{
    static_assert(sizeof(KESTAUTOBLOCKIPREC) == KEST_AUTOBLOCK_REC_SIZE);
    Gather &g = TheGather();
    if (g.fd < 0 || g.fd != fd) return WriteAll(fd, reinterpret_cast<const char *>(pRec), sizeof *pRec);
    std::memcpy(g.buf + g.used, pRec, sizeof *pRec);
    g.used += sizeof *pRec;
    if (g.used < kGatherMax) return true;
    bool ok = WriteAll(fd, g.buf, g.used);
    g.used = 0;
    return ok;
}

// Stays inactive when fd is negative or the buffer is already claimed; Flush and the destructor
// then leave the other owner's data alone.
OutGather::OutGather(int fd) : active_(fd >= 0 && TheGather().fd < 0)
{
    if (active_) {
        TheGather().fd = fd;
        TheGather().used = 0;
    }
}

bool OutGather::Flush()
{
    if (!active_) return true;
    Gather &g = TheGather();
    bool ok = g.used == 0 || WriteAll(g.fd, g.buf, g.used);
    g.used = 0;
    return ok;
}

OutGather::~OutGather()
{
    if (!active_) return;
    TheGather().used = 0;
    TheGather().fd = -1;
}

} // namespace kautoblock
