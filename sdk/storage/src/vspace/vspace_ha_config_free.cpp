/*
 * Does nothing, since HA_ConfigGet hands out no configuration to free.
 */
#include "kest/vspace.h"

void HA_ConfigFree(void *)
{
}
