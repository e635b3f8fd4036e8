#include <charconv>
#include <cstring>

#include "kest/disk.h"
#include "kest/err.h"

int KESTDiskPartitionNumGet(const char *szName, char *szPrefix, int cbPrefix)
{
    if (szName == nullptr || szPrefix == nullptr || cbPrefix <= 0) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    memset(szPrefix, 0, size_t(cbPrefix));
    // The prefix is the leading run of characters other than 1-9 (so md0 keeps its 0).
    size_t run = strcspn(szName, "123456789");
    size_t len = strlen(szName);
    if (run == 0)
        return -1; // empty, or a digit first: nothing scans
    size_t keep = run < size_t(cbPrefix) - 1 ? run : size_t(cbPrefix) - 1;
    memcpy(szPrefix, szName, keep);
    if (keep < run)
        return -1; // a cut prefix: what follows it is no partition number
    if (run == len)
        return 0;
    int number = -1;
    auto [end, ec] = std::from_chars(szName + run, szName + len, number);
    (void)end;
    return ec == std::errc() ? number : -1;
}
