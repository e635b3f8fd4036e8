/*
 * Decides whether one step row applies to this event and previous build, and runs it if so. A
 * skipped row returns 0, just as a successful one does.
 */
#include <syslog.h>

#include "kest/err.h"
#include "kest/updt.h"

int UPDTRunConfigStep(const UPDTSTEP *pStep, unsigned int prevBuild, int event)
{
    if (pStep == nullptr || pStep->fn == nullptr)
        return -1;
    bool eventMatches = pStep->event == unsigned(event) || event == UPDT_EVENT_ALL;
    // Build 0 marks a row that runs whatever the previous build was, as long as the event matches.
    if (pStep->build == 0) {
        if (!eventMatches)
            return 0;
        if (pStep->fn() < 0) {
            syslog(LOG_ERR, "%s:%d failed to update config for version: %d", KLIB_SRC, __LINE__, int(prevBuild));
            return -1;
        }
        return 0;
    }
    // The row's own build is included: coming from build 100, a row of 99 is skipped while rows of
    // 100 and 101 run.
    if (pStep->build < prevBuild || !eventMatches)
        return 0;
    syslog(LOG_ERR, "%s:%d update config for version: %d", KLIB_SRC, __LINE__, int(pStep->build));
    return pStep->fn() < 0 ? -1 : 0;
}
