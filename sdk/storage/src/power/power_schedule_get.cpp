/*
 * Reads the on or the off schedule from the schedule file into 4-byte entries and returns their
 * number, or -1 when the file does not open or has no such section.
 */
#include <cstdio>

#include "kest/err.h"
#include "kest/power.h"
#include "keststorage/power_text.h"

int KESTPowerScheduleGet(int isOff, int max, uint8_t *pEntries)
{
    // A null buffer goes through with max 0, as no entry is then written.
    if (max < 0 || (max > 0 && pEntries == nullptr)) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    FILE *fp = fopen(SZF_POWER_SCHED, "re");
    if (fp == nullptr) {
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    int count = kpower::ScheduleRead(fp, isOff, max, pEntries);
    fclose(fp);
    if (count < 0)
        KLIB_ERR(ERR_SECTION);
    return count;
}
