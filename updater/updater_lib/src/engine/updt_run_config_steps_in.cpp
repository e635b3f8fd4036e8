/*
 * Runs a main table of config steps and then, if asked, a migration table, each up to its first
 * row without a function. Failed rows are collected in the shared UPDTLastWalk() record.
 */
#include "kest/updt.h"
#include "kestupdt/walk_internal.h"

static int Walk(const UPDTSTEP *pTable, unsigned int prevBuild, int event)
{
    int ret = 0;
    for (const UPDTSTEP *p = pTable; p != nullptr && p->fn != nullptr; ++p) {
        // A failed step never stops the walk.
        if (UPDTRunConfigStep(p, prevBuild, event) < 0) {
            UPDTLastWalk().failedRows.push_back(p);
            ret = -1;
        }
    }
    return ret;
}

int UPDTRunConfigStepsIn(const UPDTSTEP *pMain, const UPDTSTEP *pMigrate, unsigned int prevBuild, int event,
                         int blWithMigration)
{
    // Cleared once here, not in Walk, so the list covers both tables.
    UPDTLastWalk().failedRows.clear();
    int ret = Walk(pMain, prevBuild, event);
    if (blWithMigration && Walk(pMigrate, prevBuild, event) < 0)
        ret = -1;
    return ret;
}
