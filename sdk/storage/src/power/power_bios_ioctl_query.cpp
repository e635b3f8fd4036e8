#include "kest/plat_bios.h"
#include "kest/power.h"

uint32_t KESTBiosIoctlQuery(uint32_t code)
{
    if (code == 0xFFFFFFFFu)
        return 0;
    int fd = KESTBiosOpen();
    if (fd < 0)
        return 0;
    KPLAT_BIOS_QUERY query = {code, 0};
    int rc = KPlatBiosQuery(fd, &query);
    KPlatBiosClose(fd);
    // The device's errors never surface: no answer is a "no".
    return rc == 0 ? query.answer : 0;
}
