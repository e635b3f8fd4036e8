/*
 * Returns no config; the null makes VSpaceLayersLoadAbove skip both search and free.
 */
#include "kest/vspace.h"

void *SnapshotOrg_ConfigGet(void)
{
    return nullptr;
}
