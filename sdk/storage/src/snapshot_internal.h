// Shared by the snapshot-origin sources: volume numbers, the device check and
// the dmsetup runner.
#pragma once

#include <initializer_list>
#include <string>

namespace ksnap {

// N of "/volume<N>" (digits only, no leading zero, 1 or more), else 0.
int VolumeNumber(const char *szVolumePath);

// A device fit for a dmsetup table: "/dev/" then [A-Za-z0-9_./-], without a
// ".." component.
bool DeviceAcceptable(const char *szDevice);

// Runs /sbin/dmsetup with args (stdin gets table when not NULL), output
// dropped: true when it exited with 0.
bool DmRun(std::initializer_list<const char *> args, const char *szTable);

// "0 <sectors> snapshot-origin <device>\n"
std::string OriginTable(const char *szDevice);

}  // namespace ksnap
