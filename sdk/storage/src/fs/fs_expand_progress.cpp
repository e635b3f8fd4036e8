/*
 * Reports how far a running resize2fs has got, using its progress file. KESTFSExpandProgress
 * builds the file's path and lets ExpandPercentRead try up to five times; the first valid
 * percentage ends the wait, and without one the caller gets -1 and 0.0.
 */
#include <cstdlib>
#include <cstdio>
#include <syslog.h>
#include <unistd.h>

#include "fs_internal.h"
#include "kest/err.h"
#include "kest/fs.h"
#include "kest/plat_time.h"
#include "kest/proc.h"
#include "keststorage/storage_text.h"

// The percentage of the progress file when resize2fs runs and the file holds one.
static bool ExpandPercentRead(const char *szPath, float *pPercent)
{
    // Checked first, so a file left behind by an earlier run does not pass for progress when no
    // resize2fs is running.
    if (!KLIBCProcIsRunning("resize2fs"))
        return false;
    int fd = kfs::ProgressFileOpen(szPath);
    if (fd < 0)
        return false;
    char text[8] = {};
    // At most 7 of the 8 zeroed bytes are filled, which keeps the text terminated for atof below.
    ssize_t n = read(fd, text, 7);
    close(fd);
    if (n > 0 && kstor::ProgressPercentParse(std::string_view(text, size_t(n)), pPercent))
        return true;
    syslog(LOG_ERR, "%s:%d percent is illegal after fget and atof, progress file %s, percent=%f, errno=%m",
           KLIB_SRC, __LINE__, szPath, n > 0 ? atof(text) : 0.0);
    return false;
}

int KESTFSExpandProgress(const char *szDevice, float *pPercent)
{
    if (szDevice == nullptr || pPercent == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    *pPercent = 0.0f;
    char path[256];
    if (!kfs::ProgressPath("resize2fs", szDevice, path))
        return -1;
    // A bounded wait: this runs inside every storage query of a growing space.
    for (int check = 1; check <= 5; ++check) {
        float percent = 0.0f;
        if (ExpandPercentRead(path, &percent)) {
            *pPercent = percent;
            return 0;
        }
        // No sleep follows the last try, so the sleeps add up to four seconds at most.
        if (check < 5)
            KPlatSleep(1);
    }
    KLIB_ERR(ERR_NOT_FOUND);
    return -1;
}
