/*
 * Grows the handle's entry array by count slots and raises capacity to match, leaving the handle
 * unchanged on failure.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kest/eas.h"
#include "kest/err.h"

int EASAllocEntry(KESTEAS *eas, int count)
{
    if (!KLIB_ARG_OK(KLIB_NULL != eas) || !KLIB_ARG_OK(count >= 0) || !KLIB_ARG_OK(eas->capacity >= 0)) {
        return -1;
    }
    // Opening an empty file, or one with no attributes, passes 0 and gets five spare slots.
    if (count == 0) count = 5;
    // No more entries than the 16-bit attribute count can announce, plus slack.
    if (count > 0x20000 || eas->capacity > 0x20000) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    size_t total = static_cast<size_t>(eas->capacity) + static_cast<size_t>(count);
    auto *grown = static_cast<KESTEASENTRY *>(std::realloc(eas->entries, total * sizeof(KESTEASENTRY)));
    if (grown == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY); // the old array stays
        return -1;
    }
    // realloc leaves the added bytes undefined, and KESTEASClose frees the name of every slot.
    std::memset(grown + eas->capacity, 0, static_cast<size_t>(count) * sizeof(KESTEASENTRY));
    eas->entries = grown;
    eas->capacity = static_cast<int>(total);
    return 0;
}
