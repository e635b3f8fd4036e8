/*
 * Sets or removes the crontab line found by a key, restores the file's mode to 0644 and signals
 * crond only when fSignal is exactly 1.
 */
#include <cstring>
#include <sys/stat.h>

#include "kest/err.h"
#include "schedule_internal.h"
#include "settings_internal.h"

int KESTCrontabUpdate(const char *szKey, const char *szLine, int fSignal)
{
    // A line break inside szLine would become a second crontab entry. A null szLine is valid and
    // asks for removal.
    if (!ksched::CmdValid(szKey) ||
        (szLine != nullptr && (std::strpbrk(szLine, "\r\n") != nullptr || std::strlen(szLine) > ksched::kMaxLine))) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (kset::KeyedLineUpdate(SZF_CRONTAB, "crontab", __func__, szKey, szLine) != 0) return -1;
    chmod(SZF_CRONTAB, 0644);
    if (fSignal == 1) ksched::HupCrond(__func__);
    return 0;
}
