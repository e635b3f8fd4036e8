/*
 * Closes a library handle; a null one is not passed to dlclose.
 */
#include <dlfcn.h>

#include "kest/vspace.h"

void VSpaceLibClose(void *pHandle)
{
    if (pHandle != nullptr)
        dlclose(pHandle);
}
