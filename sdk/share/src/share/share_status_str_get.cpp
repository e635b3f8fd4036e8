/*
 * Turns a share's status bits into one word, cut to fit the buffer.
 */
#include <cstdio>

#include "kest/err.h"
#include "kest/share.h"

int ShareStatusStrGet(unsigned int status, char *szOut, int cbOut)
{
    if (szOut == nullptr || cbOut <= 0) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // Both bits are tested first, since 0x3 would also pass the 0x2 test.
    const char *sz = ShareStatusIsNormal(status) ? "normal"
                     : (status & 0x3) == 0x3     ? "encrypt"
                     : (status & 0x2) != 0       ? "decrypt"
                                                 : "other";
    std::snprintf(szOut, size_t(cbOut), "%s", sz);
    return 0;
}
