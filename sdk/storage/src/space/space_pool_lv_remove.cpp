/*
 * Takes a logical volume's device entries away directly: checks both names, unlinks the node under
 * the group path, then runs dmsetup remove on the mapper name with its output sent to a log file.
 * KESTSpacePoolLVDelete falls back to it when KESTLVMLVRemove fails. A failed unlink is only
 * logged; the dmsetup run decides the result.
 */
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "kest/err.h"
#include "kest/space.h"
#include "kestcore/proc_run.h"
#include "keststorage/lvm_text.h"

int SpacePoolLVRemove(const char *szVgPath, const char *szLvName)
{
    // No shell, and only a group path and a volume name: "..", ';' or a
    // second path never reach the removal.
    if (szVgPath == nullptr || szLvName == nullptr || !kstor::LvmVgPathOk(szVgPath) ||
        !kstor::LvmLvNameOk(szLvName)) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    const std::string node = std::string(szVgPath) + "/" + szLvName;
    // Skips the 5 characters of "/dev/": "/dev/vg1" and "lv" give "/dev/mapper/vg1-lv".
    const std::string mapper = std::string("/dev/mapper/") + (szVgPath + 5) + "-" + szLvName;
    struct stat st;
    // lstat does not follow links, so a link to a directory is still unlinked; a node that is
    // already gone is no error.
    if (lstat(node.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        syslog(LOG_ERR, "%s:%d %s is a directory, left alone", KLIB_SRC, __LINE__, node.c_str());
    else if (unlink(node.c_str()) != 0 && errno != ENOENT)
        syslog(LOG_ERR, "%s:%d failed to remove %s, errno=%m", KLIB_SRC, __LINE__, node.c_str());

    int log = open("/var/log/dmsetup_remove_log", O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    kproc::RunSpec job;
    job.szProg = "/sbin/dmsetup";
    job.argv = {"dmsetup", "remove", mapper};
    job.fdOut = log;
    job.fdErr = log;
    kproc::RunResult r = kproc::RunCapture(job);
    if (log >= 0)
        close(log);
    if (r.status < 0) {
        KLIB_ERR(r.code);
        return -1;
    }
    // A nonzero status goes back unchanged, so callers must test for nonzero and not just for a
    // negative value.
    return r.status;
}
