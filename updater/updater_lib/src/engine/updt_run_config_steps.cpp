/*
 * Starts the step walk on the built-in main and migration tables.
 */
#include "kest/updater_lib.h"
#include "kest/updt.h"

int UPDTRunConfigSteps(unsigned int prevBuild, int event, int blWithMigration)
{
    return UPDTRunConfigStepsIn(gStepTable, gMigrateStepTable, prevBuild, event, blWithMigration);
}
