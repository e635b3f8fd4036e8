/*
 * Frees the names and paths that the origin getters return.
 */
#include "kest/snapshot.h"
#include "kest/str.h"

void SnapshotOriginNameFree(char *szName) { KLIBCStrFree(szName); }
