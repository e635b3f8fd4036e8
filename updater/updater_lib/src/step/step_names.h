// The step names of the table rows, index for index with gStepTable and
// gMigrateStepTable (the end row's name is NULL): checks and logs name a row.
#pragma once

extern const char *const gStepNames[];
extern const char *const gMigrateStepNames[];
