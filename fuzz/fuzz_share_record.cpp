// Arbitrary bytes through the check of a stored share record, and arbitrary
// names through the share-name rules. A value the check passes is walked
// string by string, so a check that lets a bad offset through shows under ASan.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kest/share.h"
#include "../sdk/share/src/share/share_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (ShareDBPackCheck(data, size) == 0) {
        // Copied, so that reads past the value's end are caught.
        auto *copy = static_cast<uint8_t *>(std::malloc(size));
        std::memcpy(copy, data, size);
        size_t total = 0;
        for (size_t i = 0; i < kshare::kStrings; ++i)
            total += std::strlen(reinterpret_cast<const char *>(copy + 4 + kshare::LoadWord(copy + kshare::kOffStr + 4 * i)));
        std::free(copy);
        if (total > size) abort();
    }
    // The unpacker refuses what the check refuses, and fills a record it accepts.
    KESTSHARE *pShare = nullptr;
    int unpacked = KESTShareDBUnPack(data, size, &pShare);
    if ((unpacked == 0) != (ShareDBPackCheck(data, size) == 0)) abort();
    if (unpacked == 0 && (pShare->szName == nullptr || pShare->cbSize > pShare->cbAlloc)) abort();
    KESTShareFree(pShare);
    std::string name(reinterpret_cast<const char *>(data), size);
    name = name.c_str(); // a C name ends at its first NUL
    int valid = BlKLIBIsShareName(name.c_str());
    if (valid == 1 && (name.empty() || name.size() > 32 * 4)) abort();
    ShareNameTypeGet(name.c_str());
    ShareNameIsEncryptDir(name.c_str());
    return 0;
}
