/*
 * Unloads the HA library and resets the shared state; harmless when nothing is loaded.
 */
#include <dlfcn.h>

#include "vspace_internal.h"

void KESTHADlClose(void)
{
    kvspace::HaLib &ha = kvspace::HaLibState();
    if (ha.handle != nullptr)
        dlclose(ha.handle);
    ha.handle = nullptr;
    ha.closeAfterUse = true;
}
