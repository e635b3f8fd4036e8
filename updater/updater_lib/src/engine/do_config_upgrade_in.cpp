/*
 * Checks the request for a config upgrade and starts the walk over the step tables it is given.
 * The event name becomes a code, and the previous build number is read from the version file and
 * checked for range before any step runs. Each refusal here returns -1 and leaves a readable cause
 * in the shared walk report, which is cleared at the start.
 */
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <syslog.h>

#include "kest/err.h"
#include "kest/file.h"
#include "kest/updt.h"
#include "kestupdt/walk_internal.h"

// The match is exact and case-sensitive; 0 means an unknown name, so no event code in this table
// may be 0.
static int EventCode(const char *szEvent)
{
    static const struct {
        const char *name;
        int code;
    } kEvents[] = {
        {"before_service_start", UPDT_EVENT_BEFORE_SERVICE_START},
        {"before_network_start", UPDT_EVENT_BEFORE_NETWORK_START},
        {"before_space_assemble", UPDT_EVENT_BEFORE_SPACE_ASSEMBLE},
        {"before_holvid_start", UPDT_EVENT_BEFORE_HOLVID_START},
        {"all", UPDT_EVENT_ALL},
    };
    for (const auto &e : kEvents)
        if (strcmp(szEvent, e.name) == 0)
            return e.code;
    return 0;
}

int DoConfigUpgradeIn(const char *szVersionFile, const char *szEvent, int blWithMigration, const UPDTSTEP *pMain,
                      const UPDTSTEP *pMigrate)
{
    UPDTWalkReport &report = UPDTLastWalk();
    // Cleared before the first check, so that an early return cannot show the results of a
    // previous walk.
    report = {};
    if (szVersionFile == nullptr || szVersionFile[0] == '\0' || szEvent == nullptr) {
        syslog(LOG_ERR, "%s:%d bad parameters", KLIB_SRC, __LINE__);
        // When both arguments are bad, the missing event is the one reported.
        report.cause = szEvent == nullptr ? "no event was given" : "no version file was given (-p)";
        return -1;
    }
    int event = EventCode(szEvent);
    if (event == 0) {
        syslog(LOG_ERR, "%s:%d bad parameters: %s", KLIB_SRC, __LINE__, szEvent);
        report.cause = std::string("the event [") + szEvent +
                       "] is none of before_network_start, before_space_assemble, before_holvid_start, "
                       "before_service_start, all";
        return -1;
    }
    char szBuild[64] = "";
    if (KLIBCFileGetKeyValue(szVersionFile, "buildnumber", szBuild, sizeof szBuild, 0) <= 0) {
        syslog(LOG_ERR, "%s:%d failed to get buildnumber from %s", KLIB_SRC, __LINE__, szVersionFile);
        struct stat st;
        // Sorts out why no build number came back: the errno of stat when the path cannot be
        // examined, EINVAL when it is something other than a regular file, such as a directory,
        // and 0 when the file is there but the key gave no value.
        const int err = stat(szVersionFile, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
        report.cause = std::string("the version file ") + szVersionFile +
                       (err != 0 ? std::string(" cannot be read: ") + strerror(err) + " (errno " +
                                       std::to_string(err) + ")"
                                 : std::string(" has no buildnumber"));
        return -1;
    }
    // 64-bit on every word size: a value beyond 32 bits (or negative) must not
    // wrap into an old build and run every row.
    errno = 0;
    // Parsing stops at the first character that is not a digit, and text with no leading number
    // gives 0, which is refused below. 4294967297 would wrap to 1 in 32 bits; here it stays above
    // UINT32_MAX and is refused.
    long long prevBuild = strtoll(szBuild, nullptr, 10);
    if (prevBuild <= 0 || prevBuild > UINT32_MAX || errno == ERANGE) {
        syslog(LOG_ERR, "%s:%d bad original version number: %s, event: %s", KLIB_SRC, __LINE__, szBuild, szEvent);
        report.cause = std::string("the buildnumber [") + szBuild + "] of " + szVersionFile + " is not a build number";
        return -1;
    }
    syslog(LOG_ERR, "%s:%d Original version number before upgrade: %s, event: %s", KLIB_SRC, __LINE__, szBuild,
           szEvent);
    // The range check above makes this cast lossless.
    return UPDTRunConfigStepsIn(pMain, pMigrate, uint32_t(prevBuild), event, blWithMigration) < 0 ? -1 : 0;
}
