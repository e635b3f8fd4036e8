/*
 * Reads a disk's marker sector into the caller's buffer and returns 0 if the backup marker is
 * there, -1 otherwise.
 */
#include <string>

#include "kest/disk.h"
#include "kest/usbbkp.h"
#include "keststorage/usb_text.h"

int USBBkpMarkerCheck(const char *szName, uint8_t *buf)
{
    if (szName == nullptr || buf == nullptr || !kusb::PlainName(szName))
        return -1;
    std::string path = std::string("/dev/") + szName;
    if (KESTReadOneSectorFromDev(path.c_str(), USBBKP_MARKER_SECTOR, buf) != 0)
        return -1;
    return kusb::BkpMarkerOk(buf) ? 0 : -1;
}
