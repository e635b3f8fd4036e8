/*
 * Clears what device-mapper and /dev still hold for one volume group. The path is split to get the
 * group name, the matching /dev/mapper nodes go through dmsetup, and the group's folder goes last.
 * A failed step does not stop the later ones, and nothing is returned.
 */
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <string>
#include <syslog.h>
#include <vector>

#include "kest/err.h"
#include "kest/lvm.h"
#include "keststorage/lvm_text.h"
#include "lvm_internal.h"

void KESTLVMRemoveDev(const char *szVgPath)
{
    LVM_PATH_INFO info;
    // A path with a volume part, such as /dev/vg1/lv, is refused: the sweep covers a whole group.
    if (szVgPath == nullptr || !kstor::LvmPathSplit(szVgPath, &info) || info.lvName[0] != '\0') {
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return;
    }
    // "vg1-" never matches vg10's nodes.
    std::string prefix = std::string(info.vgName) + "-";
    // Names are collected first, since dmsetup changes the folder being read.
    std::vector<std::string> nodes;
    if (DIR *dir = opendir("/dev/mapper")) {
        while (const dirent *ent = readdir(dir)) {
            if (strncmp(ent->d_name, prefix.c_str(), prefix.size()) == 0)
                nodes.emplace_back(ent->d_name);
        }
        closedir(dir);
    } else {
        syslog(LOG_ERR, "%s:%d Failed to opendir %s, errno=%m", KLIB_SRC, __LINE__, "/dev/mapper");
    }
    for (const std::string &node : nodes) {
        klvm::Argv argv = {"/sbin/dmsetup", "remove", node};
        if (klvm::RemovalRun(argv) > 0)
            syslog(LOG_ERR, "%s:%d Failed to %s", KLIB_SRC, __LINE__, klvm::CommandText(argv).c_str());
    }
    if (!klvm::VgDirRemove(szVgPath))
        syslog(LOG_ERR, "%s:%d Failed to rm -rf '%s'", KLIB_SRC, __LINE__, szVgPath);
}
