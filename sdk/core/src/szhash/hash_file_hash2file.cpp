/*
 * Writes a hash as text: an optional [section] line, then the live pairs in slot order, each
 * through a printf format. A caller's format must pass the check before anything is written,
 * because fprintf reads two string arguments by it.
 */
#include <cstdio>

#include "kest/err.h"
#include "kest/file.h"
#include "kest/szhash.h"
#include "szhash_impl.h"

int KLIBCSzHash2File(FILE *fp, const char *szSection, const KLIBSZHASH *pHash, const char *szFormat)
{
    if (fp == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (szFormat == nullptr) {
        szFormat = "%s=%s\n";
    } else if (!KLIBCFileCheckFormat(szFormat)) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (szSection != nullptr && std::fprintf(fp, "[%s]\n", szSection) < 0) {
        KLIB_ERR(ERR_WRITE_FAILED);
        return -1;
    }
    // A section header without a hash is a valid request.
    if (pHash == nullptr) return 0;
    // The format was checked above: two %s conversions, key then value.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    for (uint32_t i = 0; i < pHash->nBuckets; ++i) {
        const KLIBSZHASHSLOT &s = pHash->slots[i];
        if (szhash::Live(s) && std::fprintf(fp, szFormat, s.szKey, s.szValue) < 0) {
            KLIB_ERR(ERR_WRITE_FAILED);
            return -1;
        }
    }
#pragma GCC diagnostic pop
    return 0;
}
