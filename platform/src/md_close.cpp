#include "kest/plat_md.h"

#include <unistd.h>

int KPlatMdClose(int fd)
{
    return close(fd);
}
