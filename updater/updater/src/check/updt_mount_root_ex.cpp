/*
 * Sees to it that a device is mounted at a directory: /bin/mkdir -p makes the directory,
 * MountedThere looks for an existing mount, and /bin/mount runs only if there is none.
 * UPDTMountRootEx returns 0 in both cases, but sets *pblMounted to 1 only when it mounted the
 * device itself. If a command fails, BlameMount sets the fault text and the command's status is
 * returned.
 */
#include <cstring>
#include <syslog.h>

#include "kest/fs.h"
#include "kest/proc.h"
#include "kest/updt_check.h"
#include "updt_check_internal.h"

// Whether szDev is what is mounted at szDir; a failed lookup counts as not.
static bool MountedThere(const char *szDev, const char *szDir)
{
    FS_INFO *pInfo = nullptr;
    // The order of the tests keeps strcmp() from a null record. Device names must match exactly,
    // so another name for the same device counts as not mounted.
    const bool there = FSInfoGet(szDir, &pInfo) == 1 && pInfo != nullptr && strcmp(pInfo->szDevice, szDev) == 0;
    FSInfoFree(pInfo);
    return there;
}

// Why the mount failed, for the installer's line: the command and its status.
static void BlameMount(const char *szDev, const char *szDir, const char *szCommand, int status)
{
    // A negative status is explained by the library's error text; others are shown as a number,
    // such as "/bin/mount ended with status 32".
    const std::string how =
        status < 0 ? updt_check::WithKestErr(" failed") : " ended with status " + std::to_string(status);
    updt_check::SetFault(UPDT_ERR_MOUNT_ROOT,
                         std::string("the system partition ") + szDev + " cannot be mounted at " + szDir + ": " +
                             szCommand + how);
}

int UPDTMountRootEx(const char *szDev, const char *szDir, int *pblMounted)
{
    // Cleared before the arguments are checked, so every failure leaves it 0.
    if (pblMounted != nullptr)
        *pblMounted = 0;
    if (szDev == nullptr || szDir == nullptr) {
        syslog(LOG_ERR, "%s:%d bad parameters", KLIB_SRC, __LINE__);
        return -1;
    }
    int status = KLIBCProcExec("/bin/mkdir", "-p", szDir, nullptr, nullptr);
    if (status != 0) {
        syslog(LOG_ERR, "%s:%d fail to make directory :%s", KLIB_SRC, __LINE__, szDir);
        BlameMount(szDev, szDir, "/bin/mkdir -p", status);
        return status;
    }
    if (MountedThere(szDev, szDir)) {
        syslog(LOG_ERR, "%s:%d already mounted. dev=%s, path=%s", KLIB_SRC, __LINE__, szDev, szDir);
        return 0;
    }
    status = KLIBCProcExec("/bin/mount", szDev, szDir, nullptr, nullptr);
    if (status != 0) {
        syslog(LOG_ERR, "%s:%d mount root partition failed. devPath=%s, path=%s", KLIB_SRC, __LINE__, szDev, szDir);
        BlameMount(szDev, szDir, "/bin/mount", status);
        return status;
    }
    if (pblMounted != nullptr)
        *pblMounted = 1;
    return 0;
}
