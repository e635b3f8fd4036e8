// Fault control of the simulated block devices (see kest/plat_blockdev.h).
#pragma once

namespace kplat::blockdev {
// The errno that KPLAT_DIR "/blockdev_faults" names for this call ("open" or
// "size") on that path; 0 when none.
int FaultFor(const char *szPath, const char *szOp);
// The same for the path a descriptor was opened by.
int FaultForFd(int fd, const char *szOp);
}
