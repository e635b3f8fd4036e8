#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "log_internal.h"

namespace kestlog {
namespace {

struct Record {
    uint8_t *data = nullptr;
    uint32_t len = 0;
    ~Record() { free(data); }
};

// Texts past the 16-bit record length are cut: the room left after program and
// user name is shared out so that short arguments stay whole and only the long
// ones are shortened, never inside a UTF-8 character.
void FitLengths(const char *const texts[6], size_t lens[6])
{
    size_t room = KEST_LOG_RECORD_MAX - kFixed;
    for (int i = 0; i < 2; ++i) {
        lens[i] = std::min(lens[i], room);
        room -= lens[i];
    }
    size_t total = lens[2] + lens[3] + lens[4] + lens[5];
    if (total <= room)
        return;
    int order[4] = {2, 3, 4, 5};
    std::sort(order, order + 4, [&](int a, int b) { return lens[a] < lens[b]; });
    for (int k = 0; k < 4; ++k) {
        int i = order[k];
        size_t share = room / size_t(4 - k);
        if (lens[i] > share) {
            size_t cut = share;
            while (cut > 0 && (static_cast<unsigned char>(texts[i][cut]) & 0xC0) == 0x80)
                --cut;
            lens[i] = cut;
        }
        room -= lens[i];
    }
}

bool BuildRecord(int level, uint32_t eventId, time_t when, const char *const texts[6], Record *rec)
{
    size_t lens[6];
    for (int i = 0; i < 6; ++i)
        lens[i] = strlen(texts[i]);
    FitLengths(texts, lens);
    size_t total = kFixed;
    for (size_t n : lens)
        total += n;
    rec->data = static_cast<uint8_t *>(malloc(total));
    if (!rec->data)
        return false;
    rec->len = uint32_t(total);
    uint8_t *p = rec->data;
    store_be16(p, uint16_t(total));
    store_be16(p + 2, uint16_t(level));
    store_be32(p + 4, uint32_t(when));
    store_be16(p + 8, uint16_t(lens[0]));
    store_be16(p + 10, uint16_t(lens[1]));
    store_be32(p + 12, eventId);
    for (int i = 0; i < 4; ++i)
        store_be16(p + 16 + 2 * i, uint16_t(lens[2 + i]));
    p += kFixed;
    for (int i = 0; i < 6; ++i) {
        memcpy(p, texts[i], lens[i]);
        p += lens[i];
    }
    return true;
}

// Opens (creating) and locks the log; the descriptor is always the file at path.
int OpenLocked(const char *path)
{
    for (int reopen = 0; reopen < 100; ++reopen) {
        int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        for (int count = 1; fd < 0 && count <= 10; ++count) {
            syslog(LOG_ERR, "count=%d, errno=%d/%m", count, errno);
            KPlatSleep(1);
            fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        }
        if (fd < 0) {
            syslog(LOG_ERR, "logfile %s open error while writing!", path);
            return -1;
        }
        if (!LockExclusive(fd)) {
            syslog(LOG_ERR, "%s:%d logfile %s lock failed while writing!", KLIB_SRC, __LINE__, path);
            close(fd);
            return -1;
        }
        if (SameFile(fd, path))
            return fd;
        close(fd);  // replaced under us: lock the new file
    }
    syslog(LOG_ERR, "logfile %s open error while writing!", path);
    return -1;
}

// A file that is not a log yet gets a fresh header.
bool HeaderCheck(int fd)
{
    char magic[4];
    if (ReadAt(fd, 0, magic, 4) && memcmp(magic, KEST_LOG_MAGIC, 4) == 0)
        return true;
    uint8_t b[4];
    if (!WriteAt(fd, 0, KEST_LOG_MAGIC, 4)) {
        syslog(LOG_ERR, "sdk/kestlog1: line 99");
        return false;
    }
    store_be32(b, kHeader);
    if (!WriteAt(fd, 8, b, 4)) {
        syslog(LOG_ERR, "sdk/kestlog1: line 104");
        return false;
    }
    if (!WriteAt(fd, 12, b, 4)) {
        syslog(LOG_ERR, "sdk/kestlog1: line 110");
        return false;
    }
    return true;
}

// A record length read from the log: a whole record (at least the fixed part)
// that ends by `end`, the end of the area it lies in.
bool LengthOk(uint32_t at, uint32_t len, uint64_t end)
{
    return len >= kFixed && uint64_t(at) + len <= end;
}

// Every record dropped (head and tail equal): the log is made empty at the
// header, tail first. Head at the old end marker and tail at 16 read as an
// empty wrapped log, so a kill between the two stores, or before the record
// is written at 16 and the tail moved past it, leaves a log that reads cleanly
// (storing the head first once let the dropped records, or a new record cut
// short, be read again between 16 and the old tail).
bool EmptyAtHeader(int fd)
{
    return StoreTail(fd, kHeader) && StoreHead(fd, kHeader);
}

// Puts the record into the open, locked log. The head moves past as many of the
// oldest records as the new one needs; an empty log starts again at the header.
// *damaged: a length in the log does not fit the file, so the head cannot be
// moved safely (the caller starts the log over). Records lying past the
// maximum (a file longer than it: a lowered maximum whose trim failed) are
// records like any other: the head moves past them, oldest first, and the
// file is cut back to the maximum once nothing lives beyond it.
bool Append(int fd, int64_t maxSize, const Record &rec, bool *damaged)
{
    const uint32_t L = rec.len;
    struct stat st;
    if (fstat(fd, &st) != 0)
        return false;
    uint32_t H = 0, T = 0;
    if (!ReadU32(fd, 8, &H) || !ReadU32(fd, 12, &T) || H < kHeader || T < kHeader ||
        H > uint64_t(st.st_size) || T > uint64_t(st.st_size)) {
        // Unreadable pointers: nothing can be found in the log any more.
        H = T = kHeader;
        if (!StoreHead(fd, H) || !StoreTail(fd, T))
            return false;
    }

    if (T >= H) {
        if (maxSize - int64_t(T) - 2 >= int64_t(L)) {
            if (!WriteAt(fd, T, rec.data, L)) {
                syslog(LOG_ERR, "sdk/kestlog1 : line 335");
                return false;
            }
            return StoreTail(fd, T + L);
        }
        if (!EndMarker(fd, T, maxSize)) {
            syslog(LOG_ERR, "sdk/kestlog1 : lline 349");
            return false;
        }
        uint32_t freed = 0;
        while (freed <= L) {
            uint32_t len = 0;
            if (H >= T) {
                H = kHeader;  // every record is gone: start over
                if (!EmptyAtHeader(fd))
                    return false;
                break;
            }
            // The records between head and tail.
            if (!ReadLen(fd, H, &len) || !LengthOk(H, len, T)) {
                *damaged = true;
                return false;
            }
            H += len;
            freed += len;
            if (!StoreHead(fd, H))
                return false;
        }
        if (!WriteAt(fd, kHeader, rec.data, L)) {
            syslog(LOG_ERR, "sdk/kestlog1 : line 371");
            return false;
        }
        return StoreTail(fd, kHeader + L);
    }

    // Wrapped: the room is the gap between tail and head. The records from the
    // head run up to the end marker, within the file.
    uint64_t end = uint64_t(st.st_size);
    int64_t gap = int64_t(H) - T;
    if (gap > int64_t(L)) {
        if (!WriteAt(fd, T, rec.data, L)) {
            syslog(LOG_ERR, "sdk/kestlog1 : line 335");
            return false;
        }
        return StoreTail(fd, T + L);
    }
    bool wrappedHead = false;
    while (gap <= int64_t(L)) {
        uint32_t len = 0;
        if (ReadLen(fd, H, &len) && len != 0) {
            if (!LengthOk(H, len, end)) {
                *damaged = true;
                return false;
            }
            H += len;
            gap += len;
            if (!StoreHead(fd, H))
                return false;
            continue;
        }
        // The head met the end marker: the records from 16 to the tail are what is left.
        uint32_t first = 0;
        bool haveFirst = ReadLen(fd, kHeader, &first) && first != 0;
        if (wrappedHead || (!haveFirst && T == kHeader)) {
            // Nothing is left at all: the log starts over at the header.
            H = T = kHeader;
            if (!EmptyAtHeader(fd))
                return false;
            break;
        }
        if (!haveFirst || !LengthOk(kHeader, first, T)) {
            syslog(LOG_ERR, "sdk/kestlog1 : lline %d", 162);
            *damaged = true;
            return false;
        }
        wrappedHead = true;
        if (maxSize - int64_t(T) - 2 >= int64_t(L)) {
            H = kHeader;
            if (!StoreHead(fd, H))
                return false;
            break;
        }
        if (!EndMarker(fd, T, maxSize)) {
            syslog(LOG_ERR, "sdk/kestlog1 : lline 410");
            return false;
        }
        end = T;  // the records left end where the tail was
        T = kHeader;
        H = kHeader + first;
        gap = first;
        if (!StoreHead(fd, H))
            return false;
    }
    if (!WriteAt(fd, T, rec.data, L)) {
        syslog(LOG_ERR, "sdk/kestlog1 : lline 432");
        return false;
    }
    return StoreTail(fd, T + L);
}

}  // namespace

int RecordWrite(const char *path, int64_t maxSize, int level, uint32_t eventId, time_t when,
                const char *const texts[6])
{
    Record rec;
    if (!BuildRecord(level, eventId, when, texts, &rec))
        return -1;
    // A record the file could not hold even when empty must not drop anything.
    if (int64_t(rec.len) + kHeader + 2 > maxSize) {
        syslog(LOG_ERR, "%s:%d event record of %u bytes does not fit into %s (maximum %lld)", KLIB_SRC,
               __LINE__, unsigned(rec.len), path, static_cast<long long>(maxSize));
        return -1;
    }
    Fd fd(OpenLocked(path));
    if (!fd)
        return -1;
    bool damaged = false;
    bool ok = HeaderCheck(fd.get()) && Append(fd.get(), maxSize, rec, &damaged);
    if (!ok && damaged) {
        // Started over as for unreadable pointers: the records cannot be found any more.
        syslog(LOG_ERR, "%s:%d event log %s is damaged, started over", KLIB_SRC, __LINE__, path);
        damaged = false;
        ok = StoreHead(fd.get(), kHeader) && StoreTail(fd.get(), kHeader) &&
             Append(fd.get(), maxSize, rec, &damaged);
    }
    flock(fd.get(), LOCK_UN);
    fchmod(fd.get(), 0600);
    return ok ? 0 : -1;
}

}  // namespace kestlog
