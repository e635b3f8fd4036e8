/*
 * Writes one schedule section: its heading, then one decimal number per 4-byte entry, in the form
 * ScheduleRead takes apart again. With count 0 the heading is still written, so a reader finds an
 * empty section.
 */
#include "kest/err.h"
#include "kest/power.h"
#include "keststorage/power_text.h"

int PowerScheduleSectionWrite(FILE *fp, int isOff, int count, const uint8_t *pEntries)
{
    if (fp == nullptr || count < 0 || (count > 0 && pEntries == nullptr)) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (fprintf(fp, "[%s]\n", isOff != 0 ? kpower::kOffSection : kpower::kOnSection) < 0) {
        KLIB_ERR(ERR_WRITE_FAILED);
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        // The bytes 1, 127, 7, 30 give 25102110; an hour of 33 (0x21) keeps its low five bits and
        // is written as 1.
        const uint8_t *p = pEntries + 4 * i;
        // enabled, weekday mask, hour, minute, each cut to its bits
        int value = (p[0] << 24 & 0x1000000) | (p[1] << 16 & 0x7F0000) | (p[2] << 8 & 0x1F00) |
                    (p[3] & 0x3F);
        if (fprintf(fp, "%d\n", value) < 0) {
            KLIB_ERR(ERR_WRITE_FAILED);
            return -1;
        }
    }
    return 0;
}
