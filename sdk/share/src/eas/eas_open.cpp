/*
 * Builds an in-memory handle for a stream file on the caller's descriptor. KESTEASOpen locks
 * first, then either fills in a fresh header for an empty file, without writing it, or has
 * ReadExisting decode the header and attribute table. HeaderSane bounds the table before it is
 * allocated and read, and DecodeTable accepts it only when entries and values leave no gaps.
 * Failures after locking release the handle through KESTEASClose, which leaves the descriptor
 * open.
 */
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "ea_io.h"
#include "eas_format.h"
#include "kest/byteorder.h"
#include "kest/eas.h"
#include "kest/err.h"

static void FreshHeader(KESTEASHEADER *h)
{
    *h = {};
    h->magic = KESTEAS_AD_MAGIC;
    h->version = KESTEAS_AD_VERSION;
    std::memcpy(h->filler, "Mac OS X        ", sizeof h->filler);
    h->adEntryCount = 2;
    // Entry 9 covers 32 bytes from 50, so it ends at 82, where the empty entry 2 starts.
    h->adEntry[0] = {9, 50, 32};
    h->adEntry[1] = {2, 82, 0};
    h->attrMagic = KESTEAS_ATTR_MAGIC;
    h->dataStart = KESTEAS_HEADER_SIZE;
    h->dataLength = 0;
    h->totalSize = KESTEAS_HEADER_SIZE;
}

static void DecodeHeader(const uint8_t *p, KESTEASHEADER *h)
{
    // Fields are loaded one by one from fixed big-endian offsets, so neither host byte order nor
    // struct padding matters.
    h->magic = load_be32(p + 0);
    h->version = load_be32(p + 4);
    std::memcpy(h->filler, p + 8, sizeof h->filler);
    h->adEntryCount = load_be16(p + 24);
    for (int i = 0; i < 2; ++i) {
        h->adEntry[i].id = load_be32(p + 26 + 12 * i);
        h->adEntry[i].offset = load_be32(p + 30 + 12 * i);
        h->adEntry[i].length = load_be32(p + 34 + 12 * i);
    }
    std::memcpy(h->finderInfo, p + 50, sizeof h->finderInfo);
    h->padding = load_be16(p + 82);
    h->attrMagic = load_be32(p + 84);
    h->debugTag = load_be32(p + 88);
    h->totalSize = load_be32(p + 92);
    h->dataStart = load_be32(p + 96);
    h->dataLength = load_be32(p + 100);
    for (int i = 0; i < 3; ++i) h->reserved[i] = load_be32(p + 104 + 4 * i);
    h->flags = load_be16(p + 116);
    h->attrCount = load_be16(p + 118);
}

// The header's own numbers agree and fit a file of fileSize bytes.
static bool HeaderSane(const KESTEASHEADER &h, uint64_t fileSize)
{
    if (h.magic != KESTEAS_AD_MAGIC || h.version != KESTEAS_AD_VERSION || h.attrMagic != KESTEAS_ATTR_MAGIC)
        return false;
    // Added in 64 bits, because two 32-bit values could wrap and pass as a small end.
    uint64_t end = static_cast<uint64_t>(h.dataStart) + h.dataLength;
    // Caps the table at 65535 * 268 = 17563380 bytes; with no attributes, data must start right
    // after the header.
    uint64_t tableMax = static_cast<uint64_t>(h.attrCount) * easfmt::kMaxEntrySize;
    return h.dataStart >= KESTEAS_HEADER_SIZE && h.dataStart - KESTEAS_HEADER_SIZE <= tableMax &&
           end == h.totalSize && end <= fileSize;
}

// Decodes the table (the bytes from 120 to data start) into eas->entries and
// checks that the entries fill it exactly and that their values lie one after
// another from data start to the end of the data area. 0 or an error code.
static unsigned DecodeTable(const uint8_t *table, uint32_t tableLen, KESTEAS *eas)
{
    const KESTEASHEADER &h = eas->header;
    uint32_t pos = 0;
    uint64_t nextValue = h.dataStart;
    for (int i = 0; i < h.attrCount; ++i) {
        // pos never passes tableLen, so this unsigned subtraction cannot wrap.
        if (tableLen - pos < easfmt::kEntryHead) return ERR_BAD_FORMAT;
        const uint8_t *p = table + pos;
        KESTEASENTRY &e = eas->entries[i];
        e.offset = load_be32(p);
        e.length = load_be32(p + 4);
        e.flags = load_be16(p + 8);
        e.nameLength = p[10];
        // A name length of 4 gives (4 + 14) & ~3 = 16: 11 head bytes, 4 name bytes and 1 of
        // padding.
        uint32_t size = easfmt::EntrySize(e.nameLength);
        // The order matters: the size test must pass before the name's last byte is read.
        if (e.nameLength == 0 || tableLen - pos < size || p[easfmt::kEntryHead + e.nameLength - 1] != '\0')
            return ERR_BAD_FORMAT;
        if (e.offset != nextValue) return ERR_BAD_FORMAT;
        nextValue += e.length;
        e.name = static_cast<char *>(std::calloc(e.nameLength + 1u, 1));
        // Names decoded so far stay in eas->entries, where KESTEASClose frees them.
        if (e.name == nullptr) return ERR_OUT_OF_MEMORY;
        std::memcpy(e.name, p + easfmt::kEntryHead, e.nameLength);
        pos += size;
    }
    if (pos != tableLen || nextValue != static_cast<uint64_t>(h.dataStart) + h.dataLength) return ERR_BAD_FORMAT;
    return 0;
}

// Reads and checks a non-empty file. 0 or an error code.
static unsigned ReadExisting(KESTEAS *eas, uint64_t fileSize)
{
    uint8_t head[KESTEAS_HEADER_SIZE];
    if (eaio::PreadFull(eas->fd, head, sizeof head, 0) != sizeof head) return ERR_READ_FAILED;
    DecodeHeader(head, &eas->header);
    // The bytes may come from a client: nothing is used before it adds up.
    if (!HeaderSane(eas->header, fileSize)) return ERR_BAD_FORMAT;
    // Gives DecodeTable a zeroed slot for each announced attribute.
    if (EASAllocEntry(eas, eas->header.attrCount) != 0) return KLIBCErrGet();
    uint32_t tableLen = eas->header.dataStart - KESTEAS_HEADER_SIZE;
    std::unique_ptr<uint8_t[]> table(new (std::nothrow) uint8_t[tableLen + 1u]);
    if (!table) return ERR_OUT_OF_MEMORY;
    if (eaio::PreadFull(eas->fd, table.get(), tableLen, KESTEAS_HEADER_SIZE) != tableLen) return ERR_READ_FAILED;
    return DecodeTable(table.get(), tableLen, eas);
}

KESTEAS *KESTEASOpen(int fd, int lockType)
{
    if (!KLIB_ARG_OK(fd >= 0) || !KLIB_ARG_OK(lockType == KESTEAS_LOCK_READ || lockType == KESTEAS_LOCK_WRITE)) {
        return nullptr;
    }
    // Zeroing gives null entries and capacity 0, which EASAllocEntry and KESTEASClose rely on.
    auto *eas = static_cast<KESTEAS *>(std::calloc(1, sizeof(KESTEAS)));
    if (eas == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    eas->fd = fd;
    eas->lockState = KESTEAS_LOCK_NONE;
    // Taken before the size is read, so processes that honour the lock cannot change the file
    // between the checks and the reads.
    if (KESTEASLockSet(eas, lockType) != 0) {
        std::free(eas);
        return nullptr;
    }
    unsigned err = 0;
    int line = 0;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        err = ERR_READ_FAILED;
        line = __LINE__;
    } else if (st.st_size == 0) {
        FreshHeader(&eas->header);
        if (EASAllocEntry(eas, 0) != 0) {
            err = KLIBCErrGet();
            line = __LINE__;
        }
    } else if ((err = ReadExisting(eas, static_cast<uint64_t>(st.st_size))) != 0) {
        line = __LINE__;
    }
    if (err == 0) return eas;
    KESTEASClose(eas);
    // Set after the close, whose unlock may record an error of its own.
    KLIBCErrSet(err, KLIB_SRC, line);
    return nullptr;
}
