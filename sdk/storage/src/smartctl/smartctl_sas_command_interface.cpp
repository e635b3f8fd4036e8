#include "smartctl_internal.h"

// No SAS transport is built: every command fails, and the SAS paths log their
// first failure.
int sas_command_interface(int, int, uint8_t *)
{
    return -1;
}
