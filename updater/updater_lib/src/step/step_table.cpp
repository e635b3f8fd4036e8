#include "kest/updater_lib.h"
#include "step/step_names.h"

// Each row is written once, in step_rows.inc or migrate_rows.inc; the table and
// its names are expanded from it, so a name never drifts from its function.
#define UPDT_ROW(build, event, fn) extern "C" int fn(void);
#include "step/step_rows.inc"
#include "step/migrate_rows.inc"
#undef UPDT_ROW

#define UPDT_ROW(build, event, fn) {build, fn, event},
const UPDTSTEP gStepTable[] = {
#include "step/step_rows.inc"
    {0, nullptr, UPDT_EVENT_ALL},
};

const UPDTSTEP gMigrateStepTable[] = {
#include "step/migrate_rows.inc"
    {0, nullptr, UPDT_EVENT_ALL},
};
#undef UPDT_ROW

#define UPDT_ROW(build, event, fn) #fn,
const char *const gStepNames[] = {
#include "step/step_rows.inc"
    nullptr,
};

const char *const gMigrateStepNames[] = {
#include "step/migrate_rows.inc"
    nullptr,
};
#undef UPDT_ROW
