#include <cstring>

#include "kest/err.h"
#include "kest/fs.h"

int FSDevProgressName(const char *szDevice, char *szName, int cbName)
{
    if (szDevice == nullptr || szName == nullptr || cbName < 1 || strncmp(szDevice, "/dev/", 5) != 0) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // Never cut: a cut name is the progress file of another device.
    size_t len = strlen(szDevice + 5);
    if (len > 127 || len >= size_t(cbName)) {
        KLIB_ERR(ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    for (size_t i = 0; i <= len; ++i)
        szName[i] = szDevice[5 + i] == '/' ? '.' : szDevice[5 + i];
    return 0;
}
