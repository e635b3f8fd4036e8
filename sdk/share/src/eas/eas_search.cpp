#include <cstring>

#include "kest/eas.h"
#include "kest/err.h"

int EASSearch(KESTEAS *eas, const char *szName)
{
    if (!KLIB_ARG_OK(KLIB_NULL != eas) || !KLIB_ARG_OK(KLIB_NULL != szName)) {
        return -1;
    }
    // From the last entry down: of two equal names the later wins.
    for (int i = static_cast<int>(eas->header.attrCount) - 1; i >= 0; --i) {
        const char *name = eas->entries[i].name;
        if (name != nullptr && std::strcmp(name, szName) == 0) return i;
    }
    KLIB_ERR(ERR_NOT_FOUND);
    return -1;
}
