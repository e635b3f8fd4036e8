#include <cstring>
#include <syslog.h>

#include "kest/err.h"
#include "kest/share.h"
#include "kest/szhash.h"
#include "kest/szlist.h"

int RemoveSameUsers(char *szUserList)
{
    if (szUserList == nullptr) {
        syslog(LOG_ERR, "%s:%d szUserList is NULL!!\n", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (*szUserList == '\0') return 0;
    KLIBSZHASH *pHash = KLIBCSzHashAlloc(1024);
    KLIBSZLIST *pList = KLIBCSzListAlloc(1024);
    int ret = -1;
    if (pHash == nullptr || pList == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
    } else {
        // Identical names (byte for byte) collapse into one key; empty tokens drop.
        bool ok = true;
        for (char *p = szUserList; ok && *p != '\0';) {
            size_t n = std::strcspn(p, ",");
            char save = p[n];
            p[n] = '\0';
            if (n > 0 && KLIBCSzHashSetValue(&pHash, p, "") < 0) ok = false;
            p[n] = save;
            p += n + (save != '\0');
        }
        if (ok && KLIBCSzHashEnumKey(pHash, &pList) >= 0) {
            // The joined keys are never longer than the input.
            char *out = szUserList;
            for (int i = 0; i < pList->nItem; ++i) {
                if (i > 0) *out++ = ',';
                size_t n = std::strlen(pList->items[i]);
                std::memmove(out, pList->items[i], n);
                out += n;
            }
            *out = '\0';
            ret = 1;
        } else {
            KLIB_ERR(ERR_OUT_OF_MEMORY); // growing the hash or the list is all that fails
        }
    }
    KLIBCSzHashFree(pHash);
    KLIBCSzListFree(pList);
    return ret;
}
