/*
 * Collects the names of the devices behind port multipliers, taken from the kest_device_list value
 * of each SCSI host in sysfs. PmListNext splits a value into names without their /dev/ prefix, and
 * these are appended to the buffer with a blank after each.
 */
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <syslog.h>
#include <unistd.h>

#include "external_internal.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/plat_blockdev.h"
#include "keststorage/storage_text.h"

static int HostNameCmp(const struct dirent **a, const struct dirent **b)
{
    // Byte order, so "host10" comes before "host2"; the names reach the buffer in this host order.
    return strcmp((*a)->d_name, (*b)->d_name);
}

static bool ExpansionDeviceOpens(std::string_view name)
{
    std::string path = "/dev/" + std::string(name);
    int fd = KPlatBlockDevOpen(path.c_str(), O_RDWR);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

namespace kext {

int ExpansionDeviceListGet(int fMustOpen, char *szBuf, uint32_t cbBuf)
{
    if (szBuf == nullptr || cbBuf == 0)
        return -1;
    // The zero fill also supplies the terminating NUL, since the loop below stores only names and
    // blanks.
    memset(szBuf, 0, cbBuf);
    struct dirent **hosts = nullptr;
    int nHost = scandir("/sys/class/scsi_host/", &hosts, nullptr, HostNameCmp);
    if (nHost < 0)
        return -1;
    int ret = -1;
    size_t len = 0;
    bool overflow = false;
    for (int i = 0; i < nHost && !overflow; ++i) {
        const char *host = hosts[i]->d_name;
        if (strncmp(host, "host", 4) != 0)
            continue;
        std::string info = std::string("/sys/class/scsi_host/") + host + "/kest_pm_info";
        char value[256];
        if (KLIBCFileGetKeyValue(info.c_str(), "kest_device_list", value, sizeof value, 0) <= 0)
            continue;
        // Each name is a view into value, so it must be copied out before the next host overwrites
        // that buffer.
        std::string_view list(value), name;
        size_t pos = 0;
        while (!overflow && kstor::PmListNext(list, &pos, &name)) {
            if (fMustOpen && !ExpansionDeviceOpens(name))
                continue;
            // Room for the name, its blank and the terminating NUL.
            if (len + name.size() + 2 > cbBuf) {
                syslog(LOG_ERR, "%s:%d Device list string overflow!!!", KLIB_SRC, __LINE__);
                // Ends both loops and replaces a 0 set by an earlier name; the names already
                // stored stay in the buffer.
                overflow = true;
                ret = -1;
                break;
            }
            memcpy(szBuf + len, name.data(), name.size());
            len += name.size();
            szBuf[len++] = ' ';
            ret = 0;
        }
    }
    // scandir allocates every entry as well as the array, so both are freed, also after an
    // overflow.
    for (int i = 0; i < nHost; ++i)
        free(hosts[i]);
    free(hosts);
    return ret;
}

}  // namespace kext
