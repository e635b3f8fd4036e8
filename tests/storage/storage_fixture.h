// Fixtures shared by the storage tests: factory port masks, sysfs disks and
// the platform's block-device faults.
#pragma once

#include <string>
#include <syslog.h>

#include "harness.h"
#include "kest/err.h"
#include "kest/external.h"
#include "kest/plat_time.h"

namespace storage_test {

constexpr unsigned kUntouched = 0x7F00; // a code no storage function sets

inline void ResetErr() { KLIBCErrSetCode(kUntouched); }

// /etc.defaults/kestinfo.conf with the four port masks (an empty text leaves
// the key out) and any further lines; the kept masks are forgotten.
inline void WritePorts(const std::string &usb, const std::string &esata, const std::string &internal,
                       const std::string &cache, const std::string &more = "")
{
    std::string text;
    if (!usb.empty()) text += "usbportcfg=\"" + usb + "\"\n";
    if (!esata.empty()) text += "esataportcfg=\"" + esata + "\"\n";
    if (!internal.empty()) text += "internalportcfg=\"" + internal + "\"\n";
    if (!cache.empty()) text += "cacheportcfg=\"" + cache + "\"\n";
    harness::WriteFile("/etc.defaults/kestinfo.conf", text + more);
    KESTExternalDiskPortCacheReset();
}

// A host whose port multiplier lists these devices ("/dev/sde,/dev/sdf").
inline void WriteScsiHost(const std::string &host, const std::string &deviceList)
{
    harness::WriteFile("/sys/class/scsi_host/" + host + "/kest_pm_info",
                       "kest_device_list=" + deviceList + "\n");
}

// Lines of KPLAT_DIR "/blockdev_faults" ("<path> open|size <errno>").
inline void BlockDevFaults(const std::string &lines)
{
    harness::WriteFile(KPLAT_DIR "/blockdev_faults", lines);
}

inline int SyslogPriorityOf(const std::string &textPart)
{
    for (const auto &r : harness::SyslogRecords())
        if (r.text.find(textPart) != std::string::npos) return r.priority & LOG_PRIMASK;
    return -1;
}

} // namespace storage_test
