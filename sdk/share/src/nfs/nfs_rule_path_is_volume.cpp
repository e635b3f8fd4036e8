#include <cstring>

#include "kest/nfs.h"

int NFSRulePathIsVolume(const char *szPath)
{
    return szPath != nullptr && *szPath != '\0' && std::strncmp(szPath, "/volume", 7) == 0 ? 1 : 0;
}
