#include <cstdlib>
#include <cstring>

#include "ea_io.h"
#include "eas_format.h"
#include "kest/eas.h"
#include "kest/err.h"

// Reads len bytes at off into dst; false on a short read.
static bool ReadAt(int fd, uint8_t *dst, uint64_t len, uint64_t off)
{
    return eaio::PreadFull(fd, dst, static_cast<size_t>(len), off) == len;
}

int EASUpdateEntry(KESTEAS *eas, uint16_t index, void *buf, uint32_t bufSize, int remove)
{
    if (!KLIB_ARG_OK(KLIB_NULL != eas) || !KLIB_ARG_OK(index < eas->header.attrCount) ||
        !KLIB_ARG_OK(eas->fd >= 0) || !KLIB_ARG_OK(KLIB_NULL != buf || bufSize == 0)) {
        return -1;
    }
    KESTEASHEADER &h = eas->header;
    const uint64_t D = h.dataStart, L = h.dataLength;
    const uint64_t O = eas->entries[index].offset, N = eas->entries[index].length;
    // The handle's table always lies inside its data area; this keeps the
    // arithmetic below from wrapping should a caller have changed it.
    if (O < D || O + N > D + L) {
        KLIB_ERR(ERR_BAD_FORMAT);
        return -1;
    }
    if (bufSize < (remove ? L - N : L)) {
        KLIB_ERR(ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    // The data area without the value, then the value at the end: read first,
    // so that a failed read leaves the table as it was.
    auto *out = static_cast<uint8_t *>(buf);
    if (!ReadAt(eas->fd, out, O - D, D) || !ReadAt(eas->fd, out + (O - D), D + L - (O + N), O + N) ||
        (!remove && !ReadAt(eas->fd, out + (L - N), N, O))) {
        KLIB_ERR(ERR_READ_FAILED);
        return -1;
    }

    const int last = h.attrCount - 1;
    KESTEASENTRY moved = eas->entries[index];
    if (index != last) {
        std::memmove(&eas->entries[index], &eas->entries[index + 1],
                     static_cast<size_t>(last - index) * sizeof(KESTEASENTRY));
        for (int i = index; i < last; ++i) eas->entries[i].offset -= static_cast<uint32_t>(N);
        moved.offset = eas->entries[last - 1].offset + eas->entries[last - 1].length;
        eas->entries[last] = moved;
    }
    if (!remove) return 0;

    const uint32_t removedSize = easfmt::EntrySize(moved.nameLength);
    uint32_t start = KESTEAS_HEADER_SIZE;
    for (int i = 0; i < last; ++i) {
        eas->entries[i].offset -= removedSize;
        start += easfmt::EntrySize(eas->entries[i].nameLength);
    }
    std::free(eas->entries[last].name);
    eas->entries[last] = {};
    h.attrCount = static_cast<uint16_t>(last);
    h.dataLength = static_cast<uint32_t>(L - N);
    h.dataStart = start;
    return 0;
}
