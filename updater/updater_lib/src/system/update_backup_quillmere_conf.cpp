#include <cstdio>
#include <string>
#include <unistd.h>

#include "kest/fs.h"
#include "kest/proc.h"
#include "system/system_step.h"

namespace {

struct ConfFile {
    const char *name;
    const char *path;
};
constexpr ConfFile kQuillmereFiles[] = {
    {"aliases", "/usr/kest/postrel/etc/aliases"},
    {"main.cf", "/usr/kest/postrel/etc/main.cf"},
    {"master.cf", "/usr/kest/postrel/etc/master.cf"},
    {"dovecot.conf", "/usr/kest/postrel/etc/dovecot.conf"},
};

}  // namespace

int UpdateBackupQuillmereConf(void)
{
    // mkdir -p, without a shell.
    if (KESTFSMkdirP(UPDT_QUILLMERE_OLDCONF, nullptr, 0, uid_t(-1), gid_t(-1), -1) != 0)
        UPDT_STEP_ERR("backup aliases failed.");
    for (const ConfFile &f : kQuillmereFiles) {
        // The saved copy is the old build's file: once the mail server has
        // rewritten its configuration, a rerun must not save that over it.
        // A file that is not there has nothing to copy (cp would fail quietly).
        std::string saved = std::string(UPDT_QUILLMERE_OLDCONF "/") + f.name;
        if (access(saved.c_str(), F_OK) == 0 || access(f.path, F_OK) != 0)
            continue;
        // Copied beside and renamed into place: a copy cut short by a power
        // cut must not stand as the saved file. The rerun copies over what
        // a cut run left beside it.
        const std::string part = saved + ".part";
        if (KLIBCProcExec("/bin/cp", f.path, part.c_str(), nullptr, nullptr) < 0 ||
            rename(part.c_str(), saved.c_str()) != 0)
            UPDT_STEP_ERR("backup %s failed.", f.name);
    }
    return 0;
}
