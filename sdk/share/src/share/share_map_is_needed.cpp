/*
 * Answers 1 for external or eSATA names; for others KESTBiosShareMapSupport decides.
 */
#include "kest/share.h"

int ShareMapIsNeeded(const char *szName, int *pType)
{
    if (szName == nullptr) return 0;
    const int type = ShareNameTypeGet(szName);
    if (pType != nullptr) *pType = type;
    // A negative type such as -1 has these bits set too, so the sign is tested first.
    if (type > 0 && (type & (KEST_SHARE_NAME_EXTERNAL | KEST_SHARE_NAME_ESATA)) != 0) return 1;
    return KESTBiosShareMapSupport() ? 1 : 0;
}
