// The remembered answer of the export-map query, process-wide.
#pragma once

namespace knfs {
extern int g_exportMapAnswer; // 1 once the device answered non-zero
} // namespace knfs
