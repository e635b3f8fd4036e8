/*
 * Returns 0, which VSpaceLayersLoadAbove reads as no config found.
 */
#include "kest/vspace.h"

int SnapshotOrg_ConfSearch(const VSPACE_CONF_SEARCH_INPUT *, void **)
{
    return 0;
}
