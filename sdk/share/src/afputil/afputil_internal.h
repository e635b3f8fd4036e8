// Shared by the Time Machine setters.
#pragma once

namespace kafp {

// The current setting into szBuf (492 bytes): 1 set, 0 not set, -1 after the
// log of a failed read.
int TimeMachineCurrent(char *szBuf, int cbBuf);
// Both keys set to szValue, then the discovery daemon restarted; 0, or -1
// after the log of the failed step.
int TimeMachineStore(const char *szValue);

} // namespace kafp
