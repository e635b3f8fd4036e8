/*
 * Runs the upgrade over the built-in step tables, then adds the names of the failed rows to the
 * walk report.
 */
#include "kest/updater_lib.h"
#include "kest/updt.h"
#include "kestupdt/walk_internal.h"
#include "step/step_names.h"

int DoConfigUpgrade(const char *szVersionFile, const char *szEvent, int blWithMigration)
{
    const int ret = DoConfigUpgradeIn(szVersionFile, szEvent, blWithMigration, gStepTable, gMigrateStepTable);
    // The rows of these tables have names: the report carries them.
    UPDTWalkReport &report = UPDTLastWalk();
    for (const UPDTSTEP *row : report.failedRows) {
        // Rows are matched by address, and the index found picks the name, so each name table must
        // keep the order of its step table.
        const char *name = nullptr;
        for (int i = 0; name == nullptr && gStepTable[i].fn != nullptr; ++i)
            if (row == &gStepTable[i])
                name = gStepNames[i];
        for (int i = 0; name == nullptr && gMigrateStepTable[i].fn != nullptr; ++i)
            if (row == &gMigrateStepTable[i])
                name = gMigrateStepNames[i];
        // An unmatched row still gets an entry.
        report.failedSteps.push_back(name != nullptr ? name : "?");
    }
    return ret;
}
