/*
 * Checks a packed value's lengths, number words and string offsets, so that a reader can follow
 * the offsets without leaving the buffer.
 */
#include <cstdint>
#include <cstring>

#include "kest/err.h"
#include "share/share_internal.h"

int ShareDBPackCheck(const void *pValue, size_t cbValue)
{
    if (pValue == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    const auto *p = static_cast<const uint8_t *>(pValue);
    // The size test must come first: it keeps the later tests from reading words beyond a short
    // value.
    bool ok = cbValue >= kshare::kValueHead && cbValue <= INT32_MAX && kshare::LoadWord(p) == 0 &&
              kshare::LoadWord(p + kshare::kOffValueLen) == cbValue &&
              kshare::LoadWord(p + kshare::kOffImageLen) == cbValue - 4 && p[cbValue - 1] == 0 &&
              int32_t(kshare::LoadWord(p + kshare::kOffType)) >= 0 &&
              int32_t(kshare::LoadWord(p + kshare::kOffBrowseable)) >= 0 &&
              int32_t(kshare::LoadWord(p + kshare::kOffFtp)) >= 0;
    // This wraps for a value under 4 bytes, but ok is false by then and the loop does not run.
    size_t cbImage = cbValue - 4;
    for (size_t i = 0; ok && i < kshare::kStrings; ++i) {
        uint32_t off = kshare::LoadWord(p + kshare::kOffStr + 4 * i);
        // Within the string area; the image's final 0 ends every string.
        ok = off >= kshare::kImageHead && off <= cbImage - 1 &&
             std::memchr(p + 4 + off, 0, cbImage - off) != nullptr;
    }
    if (!ok) {
        KLIB_ERR(ERR_BAD_FORMAT);
        return -1;
    }
    return 0;
}
