/*
 * Reads a serial number from the kernel entry chosen by kind, 0 or 1, and keeps only its first
 * line. The buffer is cleared up front, so an unknown kind leaves an empty string.
 */
#include <cstring>
#include <syslog.h>

#include "kest/err.h"
#include "kest/external.h"
#include "kest/plat_kernel.h"

int KESTExternalGetSerialNumber(char *szSerial, int cbSerial, int kind)
{
    if (szSerial == nullptr) {
        syslog(LOG_ERR, "%s (%d) szSerial can't be null", KLIB_SRC, __LINE__);
        return -1;
    }
    if (cbSerial <= 0) {
        syslog(LOG_ERR, "%s (%d) cbSize(%d) must be large than 0", KLIB_SRC, __LINE__, cbSerial);
        return -1;
    }
    memset(szSerial, 0, size_t(cbSerial));
    const char *entry = kind == 0 ? "kest_serial" : kind == 1 ? "kest_custom_serial" : nullptr;
    if (entry == nullptr)
        return -1;
    // One byte is held back, so the NUL written at szSerial[n] stays inside the buffer even after
    // a full read.
    ssize_t n = KPlatKernelEntryRead(entry, szSerial, size_t(cbSerial) - 1);
    if (n < 0) {
        memset(szSerial, 0, size_t(cbSerial));
        return -1;
    }
    szSerial[n] = '\0';
    if (char *nl = strchr(szSerial, '\n'))
        *nl = '\0';
    return 0;
}
