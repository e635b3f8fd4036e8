// The export-entry library's handle while it is open.
#pragma once

namespace knfs {
extern void *g_dlHandle;
} // namespace knfs
