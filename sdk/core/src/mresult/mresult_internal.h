// Layout helpers of the multi-result record.
#pragma once

#include <cstddef>

#include "kest/mresult.h"

namespace klib_mresult {

inline constexpr unsigned int kInitialSize = 80;
inline constexpr size_t kHead = offsetof(KLIBMRESULT, coreError);

// The codes live past the declared one-element array, inside the block.
inline unsigned int *Codes(KLIBMRESULT *p)
{
    return reinterpret_cast<unsigned int *>(reinterpret_cast<char *>(p) + kHead);
}
inline const unsigned int *Codes(const KLIBMRESULT *p)
{
    return reinterpret_cast<const unsigned int *>(reinterpret_cast<const char *>(p) + kHead);
}

// Bytes that n codes need.
inline unsigned long long BytesFor(unsigned long long n)
{
    return kHead + n * sizeof(unsigned int);
}

} // namespace klib_mresult
