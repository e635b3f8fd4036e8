/*
 * Finds the sysfs entry of an open md device from its major and minor numbers and reads the
 * component size there. Partitionable arrays have their own major number, looked up once in
 * /proc/devices and then kept in g_mdpMajor.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "kest/plat_md.h"
#include "keststorage/raid_text.h"
#include "raid_internal.h"

namespace kraid {

int g_mdpMajor = -1;

// A failed lookup is not kept: -1 stays and the next call reads /proc/devices again.
static int MdpMajor()
{
    if (g_mdpMajor >= 0)
        return g_mdpMajor;
    std::string text;
    if (!ProcTextRead("/proc/devices", &text))
        return -1;
    g_mdpMajor = kstor::MdpMajorScan(text);
    return g_mdpMajor;
}

uint64_t RAIDComponentSizeGet(int fd)
{
    unsigned maj = 0, min = 0;
    if (KPlatMdGetDevNum(fd, &maj, &min) != 0)
        return 0;
    char path[64];
    int mdp = MdpMajor();
    // Each partitionable array takes 64 minors, so minor 128 belongs to md_d2; an ordinary array's
    // minor is its number.
    if (mdp >= 0 && maj == unsigned(mdp))
        snprintf(path, sizeof path, "/sys/block/md_d%u/md/component_size", min / 64);
    else
        snprintf(path, sizeof path, "/sys/block/md%u/md/component_size", min);
    int sfd = open(path, O_RDONLY | O_CLOEXEC);
    if (sfd < 0)
        return 0;
    char text[51];
    ssize_t got = read(sfd, text, 50);
    close(sfd);
    // A text that fills all 50 bytes may have been cut.
    if (got <= 0 || got >= 50)
        return 0;
    text[got] = '\0';
    // sysfs gives KiB and the result is in 512-byte sectors: 1000 becomes 2000.
    return strtoull(text, nullptr, 10) * 2;
}

}  // namespace kraid
