// The process-wide cache of ShareServiceSupportGet, one slot a selector bit.
#pragma once

namespace kshare {

constexpr int kSupportSlots = 6;
// -1 unknown, else 1 or 0.
extern int g_rgSupport[kSupportSlots];

} // namespace kshare
