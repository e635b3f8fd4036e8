#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

#include "kest/err.h"
#include "kest/space.h"

namespace {

constexpr off_t kRecordSize = 2 * SPACE_POOL_META_FIELD;

struct Record {
    off_t at = 0;  // where the record starts
    char key[SPACE_POOL_META_FIELD + 1];
    char value[SPACE_POOL_META_FIELD + 1];
};

bool Free(const Record &r) { return strcmp(r.key, SPACE_POOL_META_DELETED) == 0; }

constexpr int kBlockRecords = 32;  // records per read: scans run in 64 KiB blocks

// Reads records from the first one on, in blocks, calling each(record) until
// it answers false or count live records were seen. A count beyond the area
// ends in a short read: -1. 1 when each stopped the scan, 0 when it ran out.
template <typename F>
int Scan(SPACE_POOL_META *m, F each)
{
    std::vector<char> block(size_t(kBlockRecords) * size_t(kRecordSize));
    Record r;
    uint32_t live = 0;
    off_t at = SPACE_POOL_META_FIRST;
    while (live < m->header.count) {
        // Only as many records as may still be needed: never past the area for nothing.
        uint32_t want = std::min<uint32_t>(kBlockRecords, m->header.count - live);
        size_t bytes = size_t(want) * size_t(kRecordSize);
        ssize_t got = pread(m->fd, block.data(), bytes, at);
        while (got < 0 && errno == EINTR)
            got = pread(m->fd, block.data(), bytes, at);
        size_t whole = got > 0 ? size_t(got) / size_t(kRecordSize) : 0;
        for (size_t i = 0; i < whole && live < m->header.count; ++i, at += kRecordSize) {
            const char *p = block.data() + i * size_t(kRecordSize);
            r.at = at;
            memcpy(r.key, p, SPACE_POOL_META_FIELD);
            r.key[SPACE_POOL_META_FIELD] = '\0';
            memcpy(r.value, p + SPACE_POOL_META_FIELD, SPACE_POOL_META_FIELD);
            r.value[SPACE_POOL_META_FIELD] = '\0';
            if (!Free(r))
                ++live;
            if (!each(r))
                return 1;
        }
        if (whole == 0) {
            syslog(LOG_ERR, "%s:%d failed to read meta from %s ", KLIB_SRC, __LINE__, m->path);
            KLIB_ERR(ERR_READ_FAILED);
            return -1;
        }
    }
    return 0;
}

// Where the live record of the key starts: 1 found, 0 absent, -1.
int LiveKeyFind(SPACE_POOL_META *m, const char *szKey, off_t *pAt)
{
    return Scan(m, [&](const Record &r) {
        if (Free(r) || strcmp(r.key, szKey) != 0)
            return true;
        *pAt = r.at;
        return false;
    });
}

bool SeekTo(SPACE_POOL_META *m, off_t at) { return lseek(m->fd, at, SEEK_SET) == at; }

int HeaderCountSet(SPACE_POOL_META *m, uint32_t count)
{
    uint32_t old = m->header.count;
    m->header.count = count;
    if (KESTSpacePoolMetaHeaderSet(m) != 0) {
        m->header.count = old;
        syslog(LOG_ERR, "%s:%d failed to set meta header", KLIB_SRC, __LINE__);
        return -1;
    }
    return 0;
}

// One field at its place, on its way to the disk before the next step: the
// order of the steps is what keeps a cut-off change whole or absent.
bool FieldWrite(SPACE_POOL_META *m, off_t at, const char *szText)
{
    return SeekTo(m, at) && PoolMetaStringWrite(m->fd, szText, SPACE_POOL_META_FIELD) == 0 && fdatasync(m->fd) == 0;
}

int HeaderCountCommit(SPACE_POOL_META *m, uint32_t count)
{
    if (HeaderCountSet(m, count) != 0)
        return -1;
    if (fdatasync(m->fd) != 0) {
        syslog(LOG_ERR, "%s:%d failed to set meta header", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_WRITE_FAILED);
        return -1;
    }
    return 0;
}

// Scans stop after count live records, so a record becomes live only where
// the scan of the old count cannot reach it, and the header's count makes it
// seen. A kill at any step leaves the old records and count, or the new ones.
int PoolMetaAdd(SPACE_POOL_META *m, const char *szKey, const char *szValue)
{
    if (m == nullptr || szKey == nullptr || szValue == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // Every live record is looked at: a second live record of a key would
    // point a LUN at another's data. The first free slot is reused.
    off_t freeSlot = -1, end = SPACE_POOL_META_FIRST;
    Record last;
    bool exists = false;
    int rc = Scan(m, [&](const Record &r) {
        end = r.at + kRecordSize;
        if (Free(r)) {
            if (freeSlot < 0)
                freeSlot = r.at;
            return true;
        }
        last = r;
        exists = strcmp(r.key, szKey) == 0;
        return !exists;
    });
    if (rc < 0)
        return -1;
    if (exists) {
        KLIB_ERR(ERR_KEY_EXISTS);
        return -1;
    }
    off_t at = end;
    if (freeSlot >= 0) {
        // A free slot lies before the last live record: that record moves
        // into it (value first: the slot stays skipped until its key is
        // written), and its old slot, now beyond the count, takes the new one.
        if (!FieldWrite(m, freeSlot + SPACE_POOL_META_FIELD, last.value) || !FieldWrite(m, freeSlot, last.key)) {
            syslog(LOG_ERR, "%s:%d failed to write meta (%s,%s)", KLIB_SRC, __LINE__, szKey, szValue);
            KLIB_ERR(ERR_WRITE_FAILED);
            return -1;
        }
        at = last.at;
    }
    if (!FieldWrite(m, at + SPACE_POOL_META_FIELD, szValue) || !FieldWrite(m, at, szKey)) {
        syslog(LOG_ERR, "%s:%d failed to write meta (%s,%s)", KLIB_SRC, __LINE__, szKey, szValue);
        KLIB_ERR(ERR_WRITE_FAILED);
        return -1;
    }
    return HeaderCountCommit(m, m->header.count + 1);
}

int GetBy(SPACE_POOL_META *m, const char *szWhat, char *szOut, int cbOut, bool byKey)
{
    if (m == nullptr || szWhat == nullptr || szOut == nullptr || cbOut <= 0) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    return Scan(m, [&](const Record &r) {
        if (Free(r) || strcmp(byKey ? r.key : r.value, szWhat) != 0)
            return true;
        snprintf(szOut, size_t(cbOut), "%s", byKey ? r.value : r.key);
        return false;
    });
}

int PoolMetaGetByKey(SPACE_POOL_META *m, const char *szKey, char *szOut, int cbOut)
{
    return GetBy(m, szKey, szOut, cbOut, true);
}

int PoolMetaGetByValue(SPACE_POOL_META *m, const char *szValue, char *szOut, int cbOut)
{
    return GetBy(m, szValue, szOut, cbOut, false);
}

int PoolMetaSet(SPACE_POOL_META *m, const char *szKey, const char *szValue)
{
    if (m == nullptr || szKey == nullptr || szValue == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    off_t at = -1;
    int rc = LiveKeyFind(m, szKey, &at);
    if (rc <= 0)
        return rc;
    if (!SeekTo(m, at + SPACE_POOL_META_FIELD)) {
        syslog(LOG_ERR, "%s:%d failed to lseek meta (%s,%s)", KLIB_SRC, __LINE__, szKey, szValue);
        KLIB_ERR(ERR_SYSTEM);
        return -1;
    }
    if (PoolMetaStringWrite(m->fd, szValue, SPACE_POOL_META_FIELD) != 0) {
        syslog(LOG_ERR, "%s:%d failed to write meta (%s,%s)", KLIB_SRC, __LINE__, szKey, szValue);
        KLIB_ERR(ERR_WRITE_FAILED);
        return -1;
    }
    return 1;
}

// As the add: the record leaves the scan's reach only through the count.
int PoolMetaDelete(SPACE_POOL_META *m, const char *szKey)
{
    if (m == nullptr || szKey == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    Record found, last;
    bool exists = false;
    int rc = Scan(m, [&](const Record &r) {
        if (Free(r))
            return true;
        if (!exists && strcmp(r.key, szKey) == 0) {
            found = r;
            exists = true;
        }
        last = r;
        return true;
    });
    if (rc < 0)
        return -1;
    if (!exists)
        return 0;
    off_t mark = found.at;
    if (found.at != last.at) {
        // Not the last live record: a copy of it goes just beyond the last
        // one first, so that while its own slot is freed the scan of the old
        // count still finds it there; the lower count then leaves it out.
        off_t copy = last.at + kRecordSize;
        if (!FieldWrite(m, copy + SPACE_POOL_META_FIELD, found.value) || !FieldWrite(m, copy, found.key) ||
            !FieldWrite(m, found.at, SPACE_POOL_META_DELETED)) {
            syslog(LOG_ERR, "%s:%d failed to delete meta (%s)", KLIB_SRC, __LINE__, szKey);
            KLIB_ERR(ERR_WRITE_FAILED);
            return -1;
        }
        mark = copy;
    }
    if (HeaderCountCommit(m, m->header.count - 1) != 0)
        return -1;
    // Beyond the count now: marked free so that no copy of it looks live.
    if (!FieldWrite(m, mark, SPACE_POOL_META_DELETED))
        syslog(LOG_ERR, "%s:%d failed to delete meta (%s)", KLIB_SRC, __LINE__, szKey);
    return 1;
}

int PoolMetaEnumAll(SPACE_POOL_META *m, KLIBSZHASH **ppHash)
{
    if (m == nullptr || ppHash == nullptr || *ppHash == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    bool ok = true;
    int rc = Scan(m, [&](const Record &r) {
        if (!Free(r) && KLIBCSzHashSetValue(ppHash, r.key, r.value) < 0)
            ok = false;
        return ok;
    });
    return rc < 0 || !ok ? -1 : 0;
}

const SPACE_POOL_META_OPS kOpsV1 = {PoolMetaAdd, PoolMetaGetByKey, PoolMetaGetByValue,
                                    PoolMetaSet, PoolMetaDelete,   PoolMetaEnumAll};

}  // namespace

int KESTSpacePoolMetaOpen(const char *szVgPath, int openFlags, SPACE_POOL_META *pMeta, SPACE_POOL_META_OPS *pOps)
{
    if (szVgPath == nullptr || pMeta == nullptr || pOps == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    pMeta->fd = -1;
    // Never cut: a cut path names another device.
    int n = snprintf(pMeta->path, sizeof(pMeta->path), "%s/kest_vg_reserved_area", szVgPath);
    if (n < 0 || size_t(n) >= sizeof(pMeta->path)) {
        pMeta->path[0] = '\0';
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // Only the access mode counts: no open makes or empties the area.
    pMeta->fd = open(pMeta->path, (openFlags & O_ACCMODE) | O_CLOEXEC);
    if (pMeta->fd < 0) {
        syslog(LOG_ERR, "%s:%d Failed to open path: %s, errno=%m", KLIB_SRC, __LINE__, pMeta->path);
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    bool ok = true;
    if (KESTSpacePoolMetaHeaderRead(pMeta->fd, &pMeta->header) != 0) {
        syslog(LOG_ERR, "%s:%d failed to ReadHeader of pool meta operators", KLIB_SRC, __LINE__);
        ok = false;
    } else if (strcmp(pMeta->header.magic, SPACE_POOL_META_MAGIC) != 0) {
        syslog(LOG_ERR, "%s:%d bad magic number: %s", KLIB_SRC, __LINE__, pMeta->header.magic);
        KLIB_ERR(ERR_BAD_FORMAT);
        ok = false;
    } else if (pMeta->header.version != 1) {
        syslog(LOG_ERR, "%s:%d failed to init pool meta operators, version: %u", KLIB_SRC, __LINE__,
               pMeta->header.version);
        KLIB_ERR(ERR_BAD_FORMAT);
        ok = false;
    }
    if (!ok) {
        KESTSpacePoolMetaClose(pMeta);
        return -1;
    }
    *pOps = kOpsV1;
    return 0;
}
