/*
 * Answers 1 when the share's path begins with "/volumeSATA", 0 otherwise or when the lookup fails.
 */
#include <cstring>

#include "kest/share.h"

int ShareIsOnSATA(const char *szName)
{
    KESTSHARE *pShare = nullptr;
    int on = KESTShareGet(szName, &pShare) == 0 && std::strncmp(pShare->szPath, "/volumeSATA", 11) == 0 ? 1 : 0;
    KESTShareFree(pShare);
    return on;
}
