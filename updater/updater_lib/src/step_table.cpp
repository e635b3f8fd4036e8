#include "kest/updater_lib.h"

// Rows are added with their steps; order is run order, builds are not sorted.
const UPDTSTEP gStepTable[] = {
    {0, nullptr, UPDT_EVENT_ALL},
};

const UPDTSTEP gMigrateStepTable[] = {
    {0, nullptr, UPDT_EVENT_ALL},
};
