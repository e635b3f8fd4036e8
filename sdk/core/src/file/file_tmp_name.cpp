/*
 * Builds a name from the prefix, the process id and a counter that goes up with each call, without
 * creating a file.
 */
#include <cstdio>
#include <climits>
#include <cstring>
#include <unistd.h>

#include "kest/err.h"
#include "kest/file.h"

int KLIBCFileTmpName(const char *szPrefix, char *szBuf, int cbBuf)
{
    static int counter;
    if (szPrefix == nullptr || szBuf == nullptr || cbBuf < 0) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    std::memset(szBuf, 0, size_t(cbBuf));
    char scratch[128];
    int n = snprintf(scratch, sizeof scratch, "%d-%d", int(getpid()), counter);
    counter = counter == INT_MAX ? 0 : counter + 1;
    // The 1 is for the terminator: prefix "/tmp/a" with "12-3" needs 11 bytes. On failure the
    // buffer stays zeroed.
    if (n < 0 || n >= int(sizeof scratch) || std::strlen(szPrefix) + size_t(n) + 1 > size_t(cbBuf)) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    size_t cbPrefix = std::strlen(szPrefix);
    std::memcpy(szBuf, szPrefix, cbPrefix);
    std::memcpy(szBuf + cbPrefix, scratch, size_t(n) + 1);
    return 0;
}
