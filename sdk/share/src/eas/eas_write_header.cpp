/*
 * Writes a handle's header and entry table as big-endian bytes from the start of its file.
 * KESTEASWriteHeader first recomputes the sizes that follow from dataStart and dataLength, then
 * EncodeHeader lays out the fixed header, and the entries follow in chunks. The file position ends
 * just past the table, and KESTEASWrite relies on that: it writes the values next without seeking.
 */
#include <cstring>
#include <unistd.h>

#include "ea_io.h"
#include "eas_format.h"
#include "kest/byteorder.h"
#include "kest/eas.h"
#include "kest/err.h"

static void EncodeHeader(const KESTEASHEADER &h, uint8_t *p)
{
    store_be32(p + 0, h.magic);
    store_be32(p + 4, h.version);
    std::memcpy(p + 8, h.filler, sizeof h.filler);
    store_be16(p + 24, h.adEntryCount);
    // Each descriptor takes 12 bytes, so the two fill bytes 26 to 49 and finderInfo follows at 50.
    for (int i = 0; i < 2; ++i) {
        store_be32(p + 26 + 12 * i, h.adEntry[i].id);
        store_be32(p + 30 + 12 * i, h.adEntry[i].offset);
        store_be32(p + 34 + 12 * i, h.adEntry[i].length);
    }
    std::memcpy(p + 50, h.finderInfo, sizeof h.finderInfo);
    store_be16(p + 82, h.padding);
    store_be32(p + 84, h.attrMagic);
    store_be32(p + 88, h.debugTag);
    store_be32(p + 92, h.totalSize);
    store_be32(p + 96, h.dataStart);
    store_be32(p + 100, h.dataLength);
    for (int i = 0; i < 3; ++i) store_be32(p + 104 + 4 * i, h.reserved[i]);
    store_be16(p + 116, h.flags);
    store_be16(p + 118, h.attrCount);
}

int KESTEASWriteHeader(KESTEAS *eas)
{
    if (!KLIB_ARG_OK(KLIB_NULL != eas) || !KLIB_ARG_OK(eas->fd >= 0) ||
        !KLIB_ARG_OK(eas->header.attrCount <= eas->capacity)) {
        return -1;
    }
    KESTEASHEADER &h = eas->header;
    // dataStart and dataLength must be right on entry. With 200 and 50 the total is 250, and a
    // first descriptor at offset 84 gets length 166. The second one is kept empty at the end of
    // the file.
    h.totalSize = h.dataStart + h.dataLength;
    h.adEntry[0].length = h.totalSize - h.adEntry[0].offset;
    h.adEntry[1].offset = h.totalSize;
    h.adEntry[1].length = 0;

    uint8_t head[KESTEAS_HEADER_SIZE];
    EncodeHeader(h, head);
    if (lseek(eas->fd, 0, SEEK_SET) != 0 || !eaio::WriteFull(eas->fd, head, sizeof head)) {
        KLIB_ERR(ERR_WRITE_FAILED);
        return -1;
    }
    // Entries never straddle two chunks; one always fits an empty chunk.
    uint8_t chunk[easfmt::kChunk] = {};
    uint32_t used = 0;
    for (int i = 0; i < h.attrCount; ++i) {
        const KESTEASENTRY &e = eas->entries[i];
        uint32_t size = easfmt::EntrySize(e.nameLength);
        if (used + size > sizeof chunk) {
            if (!eaio::WriteFull(eas->fd, chunk, used)) {
                KLIB_ERR(ERR_WRITE_FAILED);
                return -1;
            }
            // Bytes an entry does not set must go out as zeros, so nothing of the previous chunk
            // may stay.
            std::memset(chunk, 0, sizeof chunk);
            used = 0;
        }
        uint8_t *p = chunk + used;
        store_be32(p, e.offset);
        store_be32(p + 4, e.length);
        store_be16(p + 8, e.flags);
        p[10] = e.nameLength;
        // The held name is nameLength + 1 bytes; a missing one is written as zeros.
        if (e.name != nullptr) std::memcpy(p + easfmt::kEntryHead, e.name, e.nameLength);
        used += size;
    }
    // The last chunk is usually only partly filled; just its used bytes are written.
    if (used > 0 && !eaio::WriteFull(eas->fd, chunk, used)) {
        KLIB_ERR(ERR_WRITE_FAILED);
        return -1;
    }
    return 0;
}
