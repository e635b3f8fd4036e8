/*
 * Support here means that HA is running, as KESTHAIsRunning decides.
 */
#include "kest/vspace.h"

int HA_IsSupported(void)
{
    return KESTHAIsRunning();
}
