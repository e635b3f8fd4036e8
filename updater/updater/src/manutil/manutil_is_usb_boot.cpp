/*
 * Reads the kest_dyn_module kernel entry as an integer and returns 1 when it is not zero. An
 * unreadable or non-numeric entry gives 0, the same answer as a real zero.
 */
#include <cerrno>
#include <charconv>
#include <syslog.h>

#include "kest/plat_kernel.h"
#include "kest/updt_check.h"

int KESTIsUsbBoot(void)
{
    char buf[64];
    ssize_t n = KPlatKernelEntryRead("kest_dyn_module", buf, sizeof buf - 1);
    if (n < 0) {
        syslog(LOG_ERR, "%s(%d): failed to open %s", __func__, __LINE__, "/proc/sys/kernel/kest_dyn_module");
        return 0;
    }
    // One integer as "%d" reads it: leading white space, a sign, digits.
    const char *p = buf, *end = buf + n;
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v'))
        ++p;
    // from_chars accepts a minus sign but not a plus sign, so the plus is stepped over here.
    if (p < end && *p == '+')
        ++p;
    int value = 0;
    if (std::from_chars(p, end, value).ec != std::errc()) {
        syslog(LOG_ERR, "%s:%d fgets failed for SZF_SYS_HAS_DYN_MODULE", KLIB_SRC, __LINE__);
        return 0;
    }
    return value != 0 ? 1 : 0;
}
