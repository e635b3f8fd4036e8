/*
 * Keeps a store's claim about which state of its source it was built from. The claim is two
 * records, a sync time in whole seconds and a finer 28-byte stamp, and a store counts as current
 * only when both agree with the source. Writing the claim ends with a flush, so it reaches the
 * file together with the records before it. Save and restore carry both records through a string,
 * including the fact that one was absent.
 */
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "bdb_internal.h"
#include "kest/byteorder.h"
#include "kestcore/bdb_stamp.h"

namespace {

constexpr size_t kStamp = 28;  // mtime seconds 8, nanoseconds 4, size 8, inode 8

// A missing source gives 28 zero bytes, so "no such file" can be stored and compared like any
// other state. The inode tells apart a file replaced by rename even when size and time are equal.
void StampOf(const struct stat *pst, uint8_t *pb)
{
    memset(pb, 0, kStamp);
    if (nullptr == pst)
        return;
    store_be64(pb, uint64_t(int64_t(pst->st_mtim.tv_sec)));
    store_be32(pb + 8, uint32_t(pst->st_mtim.tv_nsec));
    store_be64(pb + 12, uint64_t(pst->st_size));
    store_be64(pb + 20, uint64_t(pst->st_ino));
}

// The stamp's key: the store's own, or the one beside a file's sync time.
size_t StampKey(const char *szFile, char (&szKey)[256])
{
    if (nullptr == szFile) {
        snprintf(szKey, sizeof(szKey), "%s", KLIBBDB_KEY_SYNC_STAT);
        return strlen(szKey) + 1;
    }
    // snprintf returns the uncut length, so the path must fit: 239 bytes at most. The sync-time
    // functions refuse longer paths before the stamp is reached.
    return size_t(snprintf(szKey, sizeof(szKey), KLIBBDB_KEY_FILE_SYNC_STAT, szFile)) + 1;
}

}  // namespace

int KLIBCBdbStampPut(KLIBBDB *pDb, const char *szFile, const struct stat *pst, bool fDrop)
{
    char szKey[256];
    size_t cbKey = StampKey(szFile, szKey);
    if (fDrop) {
        DBT key;
        KLIBCBdbDbtSet(&key, szKey, cbKey);
        // Only RET_ERROR fails; a stamp that was not there is already dropped.
        if (RET_ERROR == pDb->pDb->del(pDb->pDb, &key, 0)) {
            KBDB_FAILED(KBDB_DEL, errno);
            return -1;
        }
        return 0;
    }
    uint8_t stamp[kStamp];
    StampOf(pst, stamp);
    // The key starts with '#', so KLIBCBdbSet removes the old stamp first. Nothing is flushed
    // here; that is left to the caller.
    return KLIBCBdbSet(pDb, szKey, cbKey, stamp, sizeof(stamp));
}

int KLIBCBdbStampMatches(KLIBBDB *pDb, const char *szFile, const struct stat *pst)
{
    char szKey[256];
    size_t cbKey = StampKey(szFile, szKey);
    uint8_t want[kStamp];
    StampOf(pst, want);
    // The caller's error record is kept aside, because a lookup that finds nothing overwrites it;
    // it is put back unless the read really failed.
    unsigned int code = KLIBCErrGet();
    const char *szSrc = KLIBCErrGetFile();
    int line = KLIBCErrGetLine();
    char *pBuf = nullptr;
    size_t cb = 0;
    int r = KLIBCBdbGet(pDb, szKey, cbKey, &pBuf, &cb);
    int ret = 0 == r && sizeof(want) == cb && 0 == memcmp(pBuf, want, cb) ? 1 : 0;
    KLIBCBdbFree(pBuf);
    if (0 != r && ERR_NOT_FOUND != KLIBCErrGet())
        return -1;
    // Nothing stored is an answer (stale), no failure.
    KLIBCErrSet(code, szSrc, line);
    return ret;
}

int KLIBCBdbSyncTimePut(KLIBBDB *pDb, time_t timeSync, const struct stat *pst, bool fStamp)
{
    // A 32-bit number in the host's byte order, as every build stored it.
    uint32_t value = static_cast<uint32_t>(timeSync);
    // Without fStamp the old stamp is removed, as it would otherwise describe an earlier source
    // beside the new time. The time's key is stored without its NUL, the stamp's with it; each
    // lookup must use the same length.
    if (0 != KLIBCBdbSet(pDb, KLIBBDB_KEY_SYNC_TIME, strlen(KLIBBDB_KEY_SYNC_TIME), &value, sizeof(value)) ||
        0 != KLIBCBdbStampPut(pDb, nullptr, pst, !fStamp))
        return -1;
    return KBDB_FLUSH(pDb);
}

int kbdb::SyncStampSet(KLIBBDB *pDb, const struct stat *pst)
{
    if (!KLIB_ARG_OK(KLIB_NULL != pDb))
        return -1;
    return KLIBCBdbSyncTimePut(pDb, nullptr != pst ? pst->st_mtime : 0, pst, true);
}

int kbdb::IsNeedToRebuild(KLIBBDB *pDb, const struct stat *pst)
{
    // The whole-second time decides first; only when it is equal is the stamp read. A store with a
    // time but no stamp is therefore rebuilt.
    int r = KLIBCBdbIsNeedToRebuild(pDb, nullptr != pst ? pst->st_mtime : 0);
    if (0 != r)
        return r;
    r = KLIBCBdbStampMatches(pDb, nullptr, pst);
    // Turns "matches" into "needs rebuild": 1 becomes 0, and 0 becomes 1.
    return r < 0 ? -1 : 1 - r;
}

int kbdb::StampSave(KLIBBDB *pDb, std::string *pSaved)
{
    if (!KLIB_ARG_OK(KLIB_NULL != pDb && KLIB_NULL != pSaved))
        return -1;
    pSaved->clear();
    for (const auto &[szKey, cbKey] : {std::pair{KLIBBDB_KEY_SYNC_TIME, strlen(KLIBBDB_KEY_SYNC_TIME)},
                                       std::pair{KLIBBDB_KEY_SYNC_STAT, strlen(KLIBBDB_KEY_SYNC_STAT) + 1}}) {
        char *pBuf = nullptr;
        size_t cb = 0;
        if (0 != KLIBCBdbGet(pDb, szKey, cbKey, &pBuf, &cb)) {
            if (ERR_NOT_FOUND != KLIBCErrGet())
                return -1;
            cb = 0;
        }
        // Each record as its length (one byte: both are short) and its bytes.
        if (cb > 255) {
            KLIBCBdbFree(pBuf);
            KLIB_ERR(ERR_BAD_FORMAT);
            return -1;
        }
        // With both records present the string has 1 + 4 + 1 + 28 = 34 bytes; an absent record is
        // a single zero byte.
        pSaved->push_back(char(cb));
        pSaved->append(pBuf != nullptr ? pBuf : "", cb);
        KLIBCBdbFree(pBuf);
    }
    return 0;
}

int kbdb::StampRestore(KLIBBDB *pDb, const std::string &saved)
{
    if (!KLIB_ARG_OK(KLIB_NULL != pDb))
        return -1;
    size_t at = 0;
    for (const auto &[szKey, cbKey] : {std::pair{KLIBBDB_KEY_SYNC_TIME, strlen(KLIBBDB_KEY_SYNC_TIME)},
                                       std::pair{KLIBBDB_KEY_SYNC_STAT, strlen(KLIBBDB_KEY_SYNC_STAT) + 1}}) {
        // The cast keeps lengths above 127 from turning negative where char is signed.
        size_t cb = at < saved.size() ? size_t((unsigned char)saved[at]) : 0;
        if (at >= saved.size() || at + 1 + cb > saved.size()) {
            KLIB_ERR(ERR_BAD_PARAMETERS);
            return -1;
        }
        // KLIBCBdbSet refuses empty values, so length 0 can only mean "was absent": the record is
        // deleted, and finding none to delete is fine.
        int r = 0 != cb ? KLIBCBdbSet(pDb, szKey, cbKey, saved.data() + at + 1, cb)
                        : KLIBCBdbDelete(pDb, szKey, cbKey);
        if (0 != r && (0 != cb || ERR_NOT_FOUND != KLIBCErrGet()))
            return -1;
        // Steps over the length byte and the record: from 0 to 5 after a 4-byte time, then to 34
        // after the stamp.
        at += 1 + cb;
    }
    return KBDB_FLUSH(pDb);
}
