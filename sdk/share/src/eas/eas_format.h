// Sizes of the stream file's attribute table, shared by its reader and writers.
#pragma once
#include <cstdint>

#include "kest/eas.h"

namespace easfmt {

constexpr uint32_t kEntryHead = 11;    // offset, length, flags, name length
constexpr uint32_t kChunk = 1024;      // the table is written in chunks of this size
constexpr uint32_t kMaxEntrySize = 268; // a 255-byte name with its padding
constexpr uint32_t kMaxNameLength = 255; // the length byte counts the NUL

// Bytes an entry takes on disk: head, name, padding to a multiple of 4.
constexpr uint32_t EntrySize(uint32_t nameLength) { return (nameLength + 14u) & ~3u; }

} // namespace easfmt
