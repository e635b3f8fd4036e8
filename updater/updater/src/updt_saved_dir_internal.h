// Where a flash run keeps its baseline (its saved partitions and its
// unfinished-run mark): a root-only folder on a file system that outlives a
// power cut. Normally root's own UPDT_SAVED_DIR; in a network install (no
// /initrd) / is the ram disk and the old system sits at /tmpRoot, so the
// folder lives on the update's volume instead, beside the update folder and
// outside it (the user interface replaces the update folder).
#pragma once
#include <string>
#include <sys/stat.h>

#include "kest/updt.h"
#include "kest/updt_context.h"

namespace updt_saved {

// The mount point that holds path: its last ancestor on the same device.
inline std::string MountPointOf(const std::string &path)
{
    struct stat st;
    if (path.empty() || path[0] != '/' || stat(path.c_str(), &st) != 0)
        return "";
    std::string cur = path;
    while (cur.size() > 1) {
        size_t slash = cur.rfind('/');
        const std::string parent = slash == 0 ? "/" : cur.substr(0, slash);
        struct stat up;
        if (stat(parent.c_str(), &up) != 0 || up.st_dev != st.st_dev)
            break;
        cur = parent;
    }
    return cur;
}

inline std::string Dir()
{
    if (gUpdt.fNetInstall) {
        const std::string volume = MountPointOf(gUpdt.szUpdateDir);
        if (!volume.empty() && volume != "/")
            return volume + "/" UPDT_VOLUME_SAVED_DIR;
    }
    return UPDT_SAVED_DIR;
}

}  // namespace updt_saved
