/*
 * Reads the disk's state from sysfs and gives 1 when the line begins with "running". There is no
 * error result: a null name or a missing state file gives 0 too.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include "kest/disk.h"

int KESTDiskIsRunning(const char *szDevPath)
{
    if (szDevPath == nullptr)
        return 0;
    const char *name = strncmp(szDevPath, "/dev/", 5) == 0 ? szDevPath + 5 : szDevPath;
    std::string path = std::string("/sys/block/") + name + "/device/state";
    FILE *fp = fopen(path.c_str(), "re");
    if (fp == nullptr)
        return 0;
    char line[1024];
    bool running = fgets(line, sizeof line, fp) != nullptr && strncmp(line, "running", 7) == 0;
    fclose(fp);
    return running ? 1 : 0;
}
