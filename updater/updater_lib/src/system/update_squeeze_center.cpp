#include <cerrno>
#include <cstdio>
#include <unistd.h>

#include "kest/proc.h"
#include "system/system_step.h"

namespace {

struct MessageFile {
    const char *name;
    const char *package;
    const char *system;
};
constexpr MessageFile kSqueezeFiles[] = {
    {"errmsg.sys", "/var/packages/SqueezeCenter/target/MySQL/errmsg.sys",
     "/usr/kest/mysql/share/mysql/english/errmsg.sys"},
    {"errmsg.txt", "/var/packages/SqueezeCenter/target/MySQL/errmsg.txt", "/usr/kest/mysql/share/mysql/errmsg.txt"},
};

}  // namespace

int UpdateSqueezeCenter(void)
{
    int ret = 0;
    for (const MessageFile &f : kSqueezeFiles) {
        char szLink[2];
        // Only a file of its own (not yet a link) is replaced.
        if (readlink(f.package, szLink, sizeof szLink) >= 0 || errno != EINVAL)
            continue;
        // The link is made beside the file and renamed over it, so that a
        // power cut never leaves the package without the file; a link that a
        // cut run left there goes first.
        char szTmp[1024];
        snprintf(szTmp, sizeof szTmp, "%s.link", f.package);
        if (unlink(szTmp) != 0 && errno != ENOENT) {
            UPDT_STEP_ERR("Failed to remove %s in Squeeze Center.", f.name);
            ret = -1;
            continue;
        }
        char szCmd[2048];
        snprintf(szCmd, sizeof szCmd, "ln -s %s %s", f.system, szTmp);
        if (KLIBCProcSystem(szCmd) == -1) {
            UPDT_STEP_ERR("Failed to link %s in Squeeze Center from system.", f.name);
            ret = -1;
            continue;
        }
        if (rename(szTmp, f.package) != 0) {
            UPDT_STEP_ERR("Failed to remove %s in Squeeze Center.", f.name);
            unlink(szTmp);
            ret = -1;
        }
    }
    UPDT_STEP_ERR("%s, err: %d", __func__, ret);
    return ret;
}
