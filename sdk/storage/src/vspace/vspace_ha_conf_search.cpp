/*
 * Finds no configuration: VSpaceLayerConfSearch takes the 0 as not found.
 */
#include "kest/vspace.h"

int HA_ConfSearch(const VSPACE_CONF_SEARCH_INPUT *, void **)
{
    return 0;
}
