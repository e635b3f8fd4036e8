// Test seam of the storage map writer.
#pragma once

namespace kspace {

// Sets the wait for lock_space (seconds); a value below 0 restores the 50 s.
// Tests only.
void MapLockWaitSetForTest(int seconds);

}  // namespace kspace
