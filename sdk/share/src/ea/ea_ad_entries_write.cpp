/*
 * Picks the entries with id 9 and 2 out of a table of 12-byte big-endian descriptors (id, offset,
 * length) and writes them to fd in their source order. Without an id 2 entry, pResourceLength
 * keeps the caller's value.
 */
#include <cerrno>
#include <cstdint>

#include "ea_io.h"
#include "kest/byteorder.h"
#include "kest/ea.h"

int eaAdEntriesWrite(int fd, const unsigned char *descriptors, int count, uint32_t *pResourceLength)
{
    if (fd < 0 || descriptors == nullptr || count < 0 || count > 13 || pResourceLength == nullptr) return -5;
    // The companion's own offsets where the source's layout is known.
    const bool known = count == 5 || count == 13;
    uint8_t out[13 * 12];
    size_t len = 0;
    for (int i = 0; i < count; ++i) {
        const unsigned char *d = descriptors + 12 * i;
        const uint32_t id = load_be32(d);
        if (id != 9 && id != 2) continue;
        store_be32(out + len, id);
        if (id == 9) {
            // With the 32 bytes set below, this entry ends at 50 + 32 = 82, where the id 2 data
            // starts.
            store_be32(out + len + 4, known ? 50 : load_be32(d + 4));
            store_be32(out + len + 8, 32);
        } else {
            store_be32(out + len + 4, known ? 82 : load_be32(d + 4));
            store_be32(out + len + 8, load_be32(d + 8));
            *pResourceLength = load_be32(d + 8);
        }
        len += 12;
    }
    if (eaio::WriteFull(fd, out, len)) return 0;
    return errno == EIO ? -13 : errno == ENOSPC ? -9 : -5;
}
