#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ea_io.h"
#include "eas_format.h"
#include "kest/eas.h"
#include "kest/err.h"

namespace {

// The new state of a write, built on copies of the handle's header and table,
// so that a failure before the file is touched leaves the handle as it was.
struct Draft {
    KESTEAS shadow{};
    uint8_t *data = nullptr; // the new data area
    char *newName = nullptr; // owned until the draft is taken over

    ~Draft()
    {
        std::free(data);
        std::free(newName);
        std::free(shadow.entries);
    }
    // A copy of the table with room for one more entry.
    bool Begin(const KESTEAS &eas)
    {
        shadow = eas;
        int cap = eas.capacity > eas.header.attrCount ? eas.capacity : eas.capacity + 5;
        shadow.entries = static_cast<KESTEASENTRY *>(std::calloc(static_cast<size_t>(cap), sizeof(KESTEASENTRY)));
        if (shadow.entries == nullptr) return false;
        if (eas.capacity > 0) std::memcpy(shadow.entries, eas.entries, static_cast<size_t>(eas.capacity) * sizeof(KESTEASENTRY));
        shadow.capacity = cap;
        return true;
    }
    // The handle takes over the new header and table (the names move with it).
    void Commit(KESTEAS *eas)
    {
        std::free(eas->entries);
        eas->header = shadow.header;
        eas->entries = shadow.entries;
        eas->capacity = shadow.capacity;
        shadow.entries = nullptr;
        newName = nullptr;
    }
};

constexpr uint64_t kMaxFile = 0xFFFFFFFFu; // sizes and offsets in the file are 32-bit

// A new attribute: the table grows by its entry and the data area moves down
// by as much; its value goes after the others. False with the error recorded.
bool AddEntry(Draft *d, const char *szName, size_t nameLen, const void *buf, uint32_t size, uint32_t position)
{
    KESTEASHEADER &h = d->shadow.header;
    const uint32_t E = easfmt::EntrySize(static_cast<uint32_t>(nameLen + 1));
    const uint64_t valueLen = static_cast<uint64_t>(position) + size;
    if (h.attrCount == UINT16_MAX || static_cast<uint64_t>(h.dataStart) + E + h.dataLength + valueLen > kMaxFile) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return false;
    }
    d->newName = strdup(szName);
    d->data = static_cast<uint8_t *>(std::calloc(static_cast<size_t>(h.dataLength + valueLen + 1), 1));
    if (d->newName == nullptr || d->data == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return false;
    }
    if (h.attrCount > 0 && eaio::PreadFull(d->shadow.fd, d->data, h.dataLength, h.dataStart) != h.dataLength) {
        KLIB_ERR(ERR_READ_FAILED);
        return false;
    }
    if (size > 0) std::memcpy(d->data + h.dataLength + position, buf, size);

    KESTEASENTRY *entries = d->shadow.entries;
    for (int i = 0; i < h.attrCount; ++i) entries[i].offset += E;
    KESTEASENTRY &e = entries[h.attrCount];
    e = {};
    e.offset = h.attrCount == 0 ? KESTEAS_HEADER_SIZE + E : h.dataStart + h.dataLength + E;
    e.length = static_cast<uint32_t>(valueLen);
    e.nameLength = static_cast<uint8_t>(nameLen + 1);
    e.name = d->newName;
    h.attrCount++;
    h.dataStart += E;
    h.dataLength += static_cast<uint32_t>(valueLen);
    return true;
}

// An existing attribute: it moves to the end of the table and its value to
// the end of the data area, growing when the write reaches past it. False
// with the error recorded.
bool ChangeEntry(Draft *d, int index, const void *buf, uint32_t size, uint32_t position)
{
    KESTEASHEADER &h = d->shadow.header;
    const uint64_t oldLen = d->shadow.entries[index].length;
    const uint64_t end = static_cast<uint64_t>(position) + size;
    const uint64_t grow = end > oldLen ? end - oldLen : 0;
    if (static_cast<uint64_t>(h.dataStart) + h.dataLength + grow > kMaxFile) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return false;
    }
    d->data = static_cast<uint8_t *>(std::calloc(static_cast<size_t>(h.dataLength + grow + 1), 1));
    if (d->data == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return false;
    }
    if (EASUpdateEntry(&d->shadow, static_cast<uint16_t>(index), d->data, h.dataLength, 0) != 0) return false;
    KESTEASENTRY &e = d->shadow.entries[h.attrCount - 1];
    e.length += static_cast<uint32_t>(grow);
    h.dataLength += static_cast<uint32_t>(grow);
    if (size > 0) std::memcpy(d->data + (e.offset - h.dataStart) + position, buf, size);
    return true;
}

} // namespace

int KESTEASWrite(KESTEAS *eas, const char *szName, const void *buf, uint32_t size, uint32_t position, int flags)
{
    if (!KLIB_ARG_OK(KLIB_NULL != eas) || !KLIB_ARG_OK(KLIB_NULL != szName) || !KLIB_ARG_OK(eas->fd >= 0) ||
        !KLIB_ARG_OK(KLIB_NULL != buf || size == 0)) {
        return -1;
    }
    if (eas->lockState != KESTEAS_LOCK_WRITE) {
        KLIB_ERR(ERR_ACCESS_DENIED);
        return -1;
    }
    // The file may be torn by the failed write: the table no longer describes it.
    if (eas->torn) {
        KLIB_ERR(ERR_WRITE_FAILED);
        return -1;
    }
    const size_t nameLen = std::strlen(szName);
    if (nameLen + 1 > easfmt::kMaxNameLength) {
        KLIB_ERR(ERR_NAME_TOO_LONG);
        return -1;
    }
    int index = EASSearch(eas, szName);
    if (index < 0 && KLIBCErrGet() != ERR_NOT_FOUND) return -1;
    if (index < 0 && (flags & KESTEAS_WRITE_EXISTING)) {
        errno = ENOENT;
        return -1;
    }
    if (index >= 0 && !(flags & KESTEAS_WRITE_REPLACE)) {
        errno = EEXIST;
        return size == 0 ? 0 : -1;
    }

    Draft d;
    if (!d.Begin(*eas)) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    if (!(index < 0 ? AddEntry(&d, szName, nameLen, buf, size, position)
                    : ChangeEntry(&d, index, buf, size, position))) {
        return -1;
    }

    // From here on the file changes: header, table, values, sync.
    if (KESTEASWriteHeader(&d.shadow) != 0) {
        eas->torn = 1;
        return -1;
    }
    if (!eaio::WriteFull(eas->fd, d.data, d.shadow.header.dataLength)) {
        eas->torn = 1;
        KLIB_ERR(ERR_WRITE_FAILED);
        return -1;
    }
    if (EASFlush(&d.shadow) != 0) {
        eas->torn = 1;
        return -1;
    }
    d.Commit(eas);
    return static_cast<int>(size);
}
