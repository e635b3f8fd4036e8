/*
 * Closes the export-entry library and clears the shared handle, so a repeated call does nothing.
 */
#include <dlfcn.h>

#include "kest/nfs.h"
#include "nfs/nfs_dl.h"

void NFSDlClose(void)
{
    if (knfs::g_dlHandle != nullptr) dlclose(knfs::g_dlHandle);
    knfs::g_dlHandle = nullptr;
}
