// The record key of a stored string list: its name upper-cased, '#' in front
// when asked, with the terminating NUL counted in the key length.
#pragma once

#include <cstdlib>
#include <cstring>

#include "kest/err.h"
#include "kest/unicode.h"

// Returns a malloc'ed key (the caller frees it) and its length with the NUL,
// or NULL with the error record set.
inline char *KListDbKey(const char *szName, int fHash, size_t *pcbKey)
{
    size_t cchName = strlen(szName);
    size_t off = fHash ? 1 : 0;
    char *szKey = static_cast<char *>(calloc(1, cchName + 1 + off));
    if (nullptr == szKey) {
        KLIBCErrSet(ERR_OUT_OF_MEMORY, KLIB_SRC, __LINE__);
        return nullptr;
    }
    szKey[0] = '#';
    // The upper-cased name must fit where the name itself would.
    int cch = KLIBCUnicodeUTF8StrUpper(szName, szKey + off, static_cast<int>(cchName + 1));
    if (cch < 0 || static_cast<size_t>(cch) >= cchName + 1) {
        if (cch >= 0)
            KLIBCErrSet(ERR_BUFFER_TOO_SMALL, KLIB_SRC, __LINE__);
        free(szKey);
        return nullptr;
    }
    *pcbKey = off + static_cast<size_t>(cch) + 1;
    return szKey;
}
