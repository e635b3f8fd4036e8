#include <errno.h>

#include <cstring>

#include "bdb_internal.h"
#include "kest/str.h"
#include "kestcore/bdb_head.h"
#include "kestcore/bdb_list.h"
#include "szlist/szlist_record.h"

// The cursor read of both entry points: fTake copies the record out; a
// metadata record is copied, then skipped.
template <class Take>
static int CursorRead(KLIBBDB *pDb, int fSkipMeta, char **ppKey, size_t *pcbKey, Take fTake)
{
    for (;;) {
        static const unsigned int kSeqFlag[] = {0, R_CURSOR, R_FIRST, R_LAST, R_NEXT, R_PREV};
        unsigned int mode = pDb->uiCursorMode;
        if (mode < KLIBBDB_CURSOR_SET || mode > KLIBBDB_CURSOR_PREV) {
            KLIB_ERR(ERR_BAD_PARAMETERS);
            return -1;
        }
        DBT key = {};
        DBT data = {};
        if (KLIBBDB_CURSOR_SET == mode) {
            if (nullptr == *ppKey || 0 == *pcbKey) {
                KLIB_ERR(ERR_BAD_PARAMETERS);
                return -1;
            }
            KLIBCBdbDbtSet(&key, *ppKey, *pcbKey);
        }
        int r = pDb->pDb->seq(pDb->pDb, &key, &data, kSeqFlag[mode]);
        if (RET_SPECIAL == r) {
            KLIB_ERR(ERR_DB_END);
            return -1;
        }
        if (RET_SUCCESS != r) {
            KBDB_FAILED(KBDB_SEQ, errno);
            return -1;
        }
        if (0 != KLIBCBdbDbtCopyout(pDb, &key, 0, ppKey, pcbKey) || 0 != fTake(data))
            return -1;
        if (1 != fSkipMeta || '#' != (*ppKey)[0])
            return 0;
        // Skip a metadata record: a positioning read carries on forward, so
        // that the same record is never read again.
        if (KLIBBDB_CURSOR_FIRST == mode || KLIBBDB_CURSOR_SET == mode)
            pDb->uiCursorMode = KLIBBDB_CURSOR_NEXT;
        else if (KLIBBDB_CURSOR_LAST == mode)
            pDb->uiCursorMode = KLIBBDB_CURSOR_PREV;
    }
}

int KLIBCBdbCursorGet(KLIBBDB *pDb, int fSkipMeta, char **ppKey, size_t *pcbKey, char **ppValue,
                      size_t *pcbValue)
{
    if (nullptr == pDb || nullptr == pDb->pDb || nullptr == ppKey || nullptr == pcbKey ||
        nullptr == ppValue || nullptr == pcbValue) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    return CursorRead(pDb, fSkipMeta, ppKey, pcbKey,
                      [&](const DBT &data) { return KLIBCBdbDbtCopyout(pDb, &data, 1, ppValue, pcbValue); });
}

// A list record is mostly its free gap, which no reader looks at: only the
// head, the item offsets and the texts are unscrambled. A record whose head
// does not describe such a layout is unscrambled whole, for the unpacker to
// judge.
int kbdb::ListCursorGet(KLIBBDB *pDb, char **ppKey, size_t *pcbKey, char **ppValue, size_t *pcbValue)
{
    if (nullptr == pDb || nullptr == pDb->pDb || nullptr == ppKey || nullptr == pcbKey ||
        nullptr == ppValue || nullptr == pcbValue) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    using namespace szlist_record;
    return CursorRead(pDb, 1, ppKey, pcbKey, [&](const DBT &data) {
        // A record the copy-out would refuse, or too short for a head, takes its road.
        if (data.size >= UINT32_MAX || (nullptr == data.data && 0 != data.size) ||
            !KLIBCBdbRecordFits(pDb, data.size) || data.size < kHead + 1)
            return KLIBCBdbDbtCopyout(pDb, &data, 1, ppValue, pcbValue);
        const size_t cb = data.size;
        if (0 != KLIBCCheckAndRealloc(ppValue, pcbValue, cb + 1))
            return -1;
        auto *out = reinterpret_cast<uint8_t *>(*ppValue);
        if (0 != KLIBCBdbDbtDecodeRange(&data, 0, kHead, out))
            return -1;
        auto be32 = [&](size_t at) {
            return uint32_t(out[at]) << 24 | uint32_t(out[at + 1]) << 16 | uint32_t(out[at + 2]) << 8 |
                   uint32_t(out[at + 3]);
        };
        const uint64_t slotsEnd = uint64_t(kHead) + uint64_t(kSlot) * be32(kOffCount);
        const uint64_t low = be32(kOffLow);
        if (slotsEnd > low || low > cb)
            return KLIBCBdbDbtCopyout(pDb, &data, 1, ppValue, pcbValue);
        std::memset(out + slotsEnd, 0, size_t(low - slotsEnd));
        std::memset(out + cb, 0, *pcbValue - cb);
        if (0 != KLIBCBdbDbtDecodeRange(&data, kHead, size_t(slotsEnd - kHead), out) ||
            0 != KLIBCBdbDbtDecodeRange(&data, size_t(low), size_t(cb - low), out))
            return -1;
        *pcbValue = cb;
        return 0;
    });
}

// Unscrambled a few bytes at a time, as far as the head reaches: a byte's
// step depends on its place, so the head reads alike from the whole value.
int kbdb::HeadCursorGet(KLIBBDB *pDb, char stop, unsigned n, char **ppKey, size_t *pcbKey, char **ppValue,
                        size_t *pcbValue)
{
    if (nullptr == pDb || nullptr == pDb->pDb || nullptr == ppKey || nullptr == pcbKey ||
        nullptr == ppValue || nullptr == pcbValue || 0 == n) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    return CursorRead(pDb, 1, ppKey, pcbKey, [&](const DBT &data) {
        // A record the copy-out would refuse takes its road (and its log).
        if (data.size >= UINT32_MAX || (nullptr == data.data && 0 != data.size) ||
            !KLIBCBdbRecordFits(pDb, data.size))
            return KLIBCBdbDbtCopyout(pDb, &data, 1, ppValue, pcbValue);
        const size_t cb = data.size;
        // A head of no bytes (a binary metadata value) left the length at 0,
        // which the growing call takes for a bad size: the block is still there.
        size_t room = *pcbValue != 0 ? *pcbValue : 1;
        if (0 != KLIBCCheckAndRealloc(ppValue, &room, cb + 1))
            return -1;
        auto *out = reinterpret_cast<uint8_t *>(*ppValue);
        constexpr size_t kChunk = 16;
        size_t end = cb;
        unsigned seen = 0;
        for (size_t at = 0; at < end;) {
            const size_t step = cb - at < kChunk ? cb - at : kChunk;
            if (0 != KLIBCBdbDbtDecodeRange(&data, at, step, out))
                return -1;
            for (size_t i = at; i < at + step; ++i)
                if (0 == out[i] || (uint8_t(stop) == out[i] && ++seen == n)) {
                    end = 0 == out[i] ? i : i + 1;
                    break;
                }
            at += step;
        }
        out[end] = 0;
        *pcbValue = end;
        return 0;
    });
}
