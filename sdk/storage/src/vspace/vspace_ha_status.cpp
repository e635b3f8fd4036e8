/*
 * Fails for any input and leaves the output argument unwritten.
 */
#include "kest/vspace.h"

int HA_Status(const VSPACE_STATUS_INPUT *, uint32_t *)
{
    return -1;
}
