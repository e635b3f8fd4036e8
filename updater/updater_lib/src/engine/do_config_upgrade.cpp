#include "kest/updater_lib.h"
#include "kest/updt.h"

int DoConfigUpgrade(const char *szVersionFile, const char *szEvent, int blWithMigration)
{
    return DoConfigUpgradeIn(szVersionFile, szEvent, blWithMigration, gStepTable, gMigrateStepTable);
}
