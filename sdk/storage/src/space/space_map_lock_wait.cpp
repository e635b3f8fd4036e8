/*
 * Holds the map lock wait as one process-wide value, 50 until changed.
 */
#include "keststorage/space_map.h"
#include "space_internal.h"

namespace {

constexpr int kMapLockWaitDefault = 50;
int g_mapLockWait = kMapLockWaitDefault;

}  // namespace

namespace kspace {

int MapLockWait() { return g_mapLockWait; }

// A negative value restores 50; 0 is kept.
void MapLockWaitSetForTest(int seconds) { g_mapLockWait = seconds < 0 ? kMapLockWaitDefault : seconds; }

}  // namespace kspace
