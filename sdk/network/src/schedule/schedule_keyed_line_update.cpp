/*
 * Sets, adds or removes one line, found by its key, in a settings file. A null szLine means
 * removal; otherwise a lookup decides between replacing the match and adding a new line. Failures
 * are logged under the caller's function and file names and return -1.
 */
#include <cstdio>
#include <syslog.h>

#include "kest/err.h"
#include "kest/file.h"
#include "settings_internal.h"

int kset::KeyedLineUpdate(const char *szFile, const char *szName, const char *szFunc, const char *szKey,
                          const char *szLine)
{
    if (szLine == nullptr) {
        // Only a negative result fails here, whereas the set and add calls below must return at
        // least 1.
        if (KLIBCFileSetLine(szFile, szKey, nullptr, 0) < 0) {
            syslog(LOG_ERR, "%s (%d) Failed to remove line in %s (0x%x)", szFunc, __LINE__, szName, KLIBCErrGet());
            return -1;
        }
        return 0;
    }
    // A matching line too long for the buffer is still a match.
    char buf[1024];
    // The text read into buf is never used; the call is made just to learn whether a line matches.
    int rc = KLIBCFileGetLine(szFile, szKey, buf, sizeof buf, 0);
    bool found = rc > 0 || (rc < 0 && KLIBCErrGet() == ERR_BUFFER_TOO_SMALL);
    if (rc < 0 && !found) {
        syslog(LOG_ERR, "%s (%d) Failed to get line in %s (0x%x)", szFunc, __LINE__, szName, KLIBCErrGet());
        return -1;
    }
    if (found && KLIBCFileSetLine(szFile, szKey, szLine, 0) < 1) {
        syslog(LOG_ERR, "%s (%d) Failed to set line in %s (0x%x)", szFunc, __LINE__, szName, KLIBCErrGet());
        return -1;
    }
    if (!found && KLIBCFileAddLine(szFile, nullptr, szLine, KLIB_FILE_INSERT_AFTER) < 1) {
        syslog(LOG_ERR, "%s (%d) Failed to add line in %s (0x%x)", szFunc, __LINE__, szName, KLIBCErrGet());
        return -1;
    }
    return 0;
}
