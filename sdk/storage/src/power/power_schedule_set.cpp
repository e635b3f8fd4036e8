#include "kest/err.h"
#include "kest/power.h"
#include "kestcore/file_rewrite.h"

int KESTPowerScheduleSet(int isOff, int count, const uint8_t *pEntries)
{
    if (count < 0 || (count > 0 && pEntries == nullptr)) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    uint8_t other[4 * KEST_POWER_SCHED_MAX];
    int otherCount = KESTPowerScheduleGet(isOff == 0, KEST_POWER_SCHED_MAX, other);
    if (otherCount < 0)
        otherCount = 0; // no file or no section yet: the other schedule is empty

    // The unit switches itself on and off by this file: it is replaced whole or not at all.
    kfile::FileRewrite rw;
    uint32_t e = rw.Open(SZF_POWER_SCHED);
    if (e == 0)
        e = rw.Begin();
    else if (rw.Missing())
        e = rw.BeginNew(SZF_POWER_SCHED, 0644);
    if (e != 0) {
        KLIB_ERR(e);
        return -1;
    }
    const uint8_t *pOn = isOff != 0 ? other : pEntries;
    const uint8_t *pOff = isOff != 0 ? pEntries : other;
    int onCount = isOff != 0 ? otherCount : count;
    int offCount = isOff != 0 ? count : otherCount;
    if (PowerScheduleSectionWrite(rw.Out(), 0, onCount, pOn) != 0 ||
        PowerScheduleSectionWrite(rw.Out(), 1, offCount, pOff) != 0)
        return -1; // the rewrite is dropped, the file stays as it was
    if ((e = rw.Commit()) != 0) {
        KLIB_ERR(e);
        return -1;
    }
    return onCount + offCount;
}
