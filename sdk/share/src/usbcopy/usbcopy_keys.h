// The keys of the two device types.
#pragma once

namespace kusbcopy {

struct Keys {
    const char *szFolder; // destination share, in /etc/kestinfo.conf
    const char *szDev;    // device being copied, in /tmp/usbdiskapplying
    const char *szPath;   // its mount path, same file
};

// NULL for a type without keys.
inline const Keys *KeysOf(int devType)
{
    static const Keys kUsb = {"usbcopyfolder", "usbcopydev", "usbcopypath"};
    static const Keys kSd = {"sdcopyfolder", "sdcopydev", "sdcopypath"};
    return devType == 1 ? &kUsb : devType == 2 ? &kSd : nullptr;
}

} // namespace kusbcopy
