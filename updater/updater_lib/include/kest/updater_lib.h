/* The configuration-upgrade step tables and what the steps share. */
#ifndef KEST_UPDATER_LIB_H
#define KEST_UPDATER_LIB_H

#include "kest/updt.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Run order is table order; each ends with {0, no function, 5}. */
extern const UPDTSTEP gStepTable[];
extern const UPDTSTEP gMigrateStepTable[];

void UPDTFree(void *p);

#ifdef __cplusplus
}
#endif

#endif
