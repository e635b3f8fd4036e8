/*
 * Does nothing, as SnapshotOrg_ConfigGet hands out nothing to release.
 */
#include "kest/vspace.h"

void SnapshotOrg_ConfigFree(void *)
{
}
