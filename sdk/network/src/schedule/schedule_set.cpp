/*
 * Writes a schedule through KESTScheduleSetNoHup and signals crond only after that has succeeded.
 */
#include "schedule_internal.h"

int KESTScheduleSet(const KESTSCHEDULE *pSched, int fAppend)
{
    if (!ksched::RecordCheck(pSched, __func__)) return -1;
    if (KESTScheduleSetNoHup(pSched, fAppend) != 0) return -1;
    ksched::HupCrond(__func__);
    return 0;
}
