/*
 * Decides whether an update may go onto the installed system, returning 0 to go on and -1 to
 * refuse. CheckVersion tests the major versions, then the lowest installed version accepted, then
 * the build numbers, and the first test to fail settles *pErr. A null argument also returns -1,
 * but leaves *pErr untouched.
 */
#include <cstdio>
#include <syslog.h>

#include "updt_check_internal.h"

using namespace updt_check;

int CheckVersion(const UPDTSYSVER *pSys, const UPDTPATCHVER *pPatch, int blNetInstall, int blEqualBuildOk,
                 int *pErr)
{
    if (pSys == nullptr || pPatch == nullptr || pErr == nullptr) {
        syslog(LOG_ERR, "%s:%d bad parameters", KLIB_SRC, __LINE__);
        return -1;
    }
    if (pSys->major <= 1 || pPatch->major <= 1) {
        syslog(LOG_ERR, "%s:%d orgMajorVersion=%d, patch version: %d", KLIB_SRC, __LINE__, pSys->major,
               pPatch->major);
        *pErr = UPDT_ERR_PATCH;
        return -1;
    }
    // A net install skips this floor. Otherwise an installed version up to 200 is sent to 2.2
    // first, and one from 201 to 399 to 4.0.
    if (!blNetInstall && pSys->version <= 399) {
        syslog(LOG_ERR, "%s:%d orgZEMVersion=%d", KLIB_SRC, __LINE__, pSys->version);
        const char *szFirst = pSys->version <= 200 ? "2.2" : "4.0";
        SetExtraMsg(pSys->version <= 200 ? "Please upgrade to ZEM 2.2 first." : "Please upgrade to ZEM 4.0 first.");
        SetFault(UPDT_ERR_INSTALL, "the installed version " + std::to_string(pSys->major) + "." +
                                       std::to_string(pSys->minor) + " is too old for this update: install ZEM " +
                                       szFirst + " first");
        *pErr = UPDT_ERR_INSTALL;
        return -1;
    }
    // Only the builds are compared, so a higher version with a lower build is refused. Over
    // installed build 100, the lowest accepted is 100 with blEqualBuildOk and 101 without it.
    const bool fNewer = blEqualBuildOk ? pPatch->build >= pSys->build : pPatch->build > pSys->build;
    syslog(LOG_ERR, "%s:%d orgBuildNumber = %d, newBuildNumber=%d", KLIB_SRC, __LINE__, pSys->build, pPatch->build);
    if (!fNewer) {
        SetFault(UPDT_ERR_VERSION, "the update's build " + std::to_string(pPatch->build) +
                                       (blEqualBuildOk ? " is older than" : " is not newer than") +
                                       " the installed build " + std::to_string(pSys->build));
        *pErr = UPDT_ERR_VERSION;
        return -1;
    }
    char text[160];
    snprintf(text, sizeof text, "Upgrade from version %d.%d.%d.%d to version %d.%d.%d.%d", pSys->major, pSys->minor,
             pSys->buildphase, pSys->build, pPatch->major, pPatch->minor, pPatch->buildphase, pPatch->build);
    UPDTLog(text);
    return 0;
}
