#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "kest/err.h"
#include "kest/file.h"
#include "kestcore/file_rewrite.h"
#include "log_internal.h"

namespace kestlog {
namespace {

// Length of the record at pos when one can be read there (at least 2 bytes long).
bool RecordLen(int fd, uint64_t pos, uint32_t *len)
{
    return ReadLen(fd, pos, len) && *len >= 2;
}

// Copies records from *pos to the new file, each ending by limit (limit 0: up
// to the end marker or the end of the file); *out counts the bytes written.
// False only when a write failed.
bool CopyRecords(int from, FILE *to, uint64_t *pos, uint64_t limit, uint64_t *out, uint8_t *buf, int errLine)
{
    while (limit == 0 || *pos < limit) {
        uint32_t len = 0;
        if (!RecordLen(from, *pos, &len) || (limit != 0 && *pos + len > limit) ||
            !ReadAt(from, *pos, buf, len))
            return true;
        if (fwrite(buf, 1, len, to) != len) {
            syslog(LOG_ERR, "sdk/kestlog1 : line %d", errLine);
            return false;
        }
        *pos += len;
        *out += len;
    }
    return true;
}

}  // namespace

int Trim(int fd, const char *path, int64_t excess)
{
    struct stat st;
    if (fstat(fd, &st) != 0) {
        KLIB_ERR(ERR_STAT_FAILED);
        return -1;
    }
    uint32_t H = 0, T = 0;
    if (!ReadU32(fd, 8, &H) || !ReadU32(fd, 12, &T) || H < kHeader || T < kHeader ||
        H > uint64_t(st.st_size) || T > uint64_t(st.st_size))
        H = T = kHeader;
    const bool wrapped = T < H;

    // The new head: past whole records until excess bytes are dropped.
    uint64_t pos = H;
    bool second = !wrapped;  // in the part of the log that ends at the tail
    int64_t dropped = 0;
    while (dropped < excess) {
        if (second && pos >= T)
            break;
        uint32_t len = 0;
        if (!RecordLen(fd, pos, &len)) {
            if (second)
                break;
            second = true;
            pos = kHeader;
            continue;
        }
        pos += len;
        dropped += len;
    }

    uint8_t *buf = static_cast<uint8_t *>(malloc(KEST_LOG_RECORD_MAX + 1));
    if (!buf) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    // The one rewrite: its temporary is locked while this trim runs, and the
    // next trim's Open removes one that a killed trim left.
    kfile::FileRewrite rw;
    uint32_t e = rw.Open(path, true);
    if (e == 0) {
        rw.SetMode(0600);
        e = rw.Begin();
    }
    if (e != 0) {
        free(buf);
        KLIB_ERR(e);
        return -1;
    }
    uint8_t header[kHeader] = {'K', 'E', 'S', 'T'};
    store_be32(header + 8, kHeader);
    store_be32(header + 12, kHeader);
    uint64_t end = kHeader;
    bool ok = fwrite(header, 1, kHeader, rw.Out()) == kHeader;
    if (ok && !second) {
        ok = CopyRecords(fd, rw.Out(), &pos, 0, &end, buf, 533);
        second = true;
        pos = kHeader;
    }
    if (ok)
        ok = CopyRecords(fd, rw.Out(), &pos, T, &end, buf, 171);
    free(buf);
    uint8_t tail[4];
    store_be32(tail, uint32_t(end));
    ok = ok && end <= UINT32_MAX && fflush(rw.Out()) == 0 && pwrite(fileno(rw.Out()), tail, 4, 12) == 4;
    if (!ok) {
        rw.Abort();
        KLIB_ERR(ERR_WRITE_FAILED);
        return -1;
    }
    e = rw.Commit();
    if (e != 0) {
        KLIB_ERR(e);
        return -1;
    }
    return 0;
}

}  // namespace kestlog
