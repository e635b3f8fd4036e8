#include "keststorage/smart_decode.h"
#include "smartctl_internal.h"

int SmartValuesRead(const char *szDevPath, int fd, uint8_t values[512])
{
    SMART_COMMAND_INTERFACE iface = SmartCommandInterfaceGet(szDevPath);
    if (iface == sas_command_interface)
        return -1;
    int rc = iface(fd, SMART_CMD_READ_VALUES, values);
    if (rc != 0)
        return rc;
    // The disk sends little-endian words; callers read them in host order.
    kstor::SmartValuesOrder(values, SmartIsBigEndian() == 1);
    return 0;
}
