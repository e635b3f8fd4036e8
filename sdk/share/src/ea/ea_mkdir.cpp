#include <cerrno>
#include <cstring>
#include <string_view>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kest/ea.h"
#include "kest/err.h"
#include "kest/proc.h"

namespace {

// Restores what the call changed: the effective user and the cut '/'.
struct Restore {
    uid_t euid = 0;
    bool switched = false;
    char *cut = nullptr;
    ~Restore()
    {
        if (switched && seteuid(euid) != 0) {
            // Nothing better to do: the caller keeps running as root.
        }
        if (cut != nullptr) *cut = '/';
    }
};

// The working directory's access-control list: the tool's result does not matter.
void SetEaDirAcl(const char *szPath)
{
    KLIBCProcExec("/usr/kest/bin/kestacltool", "-set-eadir-acl", szPath, nullptr, nullptr);
}

// True when path is a real folder, not a link to one.
bool IsRealDir(const char *szPath)
{
    struct stat st;
    return lstat(szPath, &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder of a working directory must be one: a link there would carry
// root's writes elsewhere.
bool ParentIsRealWorkingDir(const char *szPath)
{
    const char *slash = std::strrchr(szPath, '/');
    if (slash == nullptr) return true;
    std::string_view parent(szPath, static_cast<size_t>(slash - szPath));
    std::string_view dir(KESTEA_DIR_NAME);
    if (parent.size() < dir.size() || parent.substr(parent.size() - dir.size()) != dir ||
        (parent.size() > dir.size() && parent[parent.size() - dir.size() - 1] != '/'))
        return true;
    char buf[4096];
    if (parent.size() >= sizeof buf) return false;
    std::memcpy(buf, parent.data(), parent.size());
    buf[parent.size()] = '\0';
    return IsRealDir(buf);
}

// Makes one folder with mode 0777. 0 when it was made (*made set) or a real
// folder is there already; else the error code.
unsigned MakeOne(const char *szPath, bool *made)
{
    *made = false;
    if (mkdir(szPath, 0777) != 0) {
        // Only a real folder counts as there: never a link, whatever it points at.
        return errno == EEXIST && IsRealDir(szPath) ? 0 : ERR_MKDIR_FAILED;
    }
    *made = true;
    // The umask took bits away; the mode is set on the folder just made, not
    // on whatever may have been put in its place.
    int fd = open(szPath, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    bool ok = fd >= 0 && fchmod(fd, 0777) == 0;
    if (fd >= 0) close(fd);
    return ok ? 0 : ERR_CHILD_FAILED;
}

} // namespace

int KESTEAMkdir(int withParent, char *szPath)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szPath)) {
        return -1;
    }
    Restore restore;
    restore.euid = geteuid();
    if (restore.euid != 0) {
        if (seteuid(0) != 0) {
            KLIB_ERR(ERR_MKDIR_FAILED);
            return -1;
        }
        restore.switched = true;
    }
    bool made = false;
    if (withParent) {
        restore.cut = std::strrchr(szPath, '/');
        if (restore.cut == nullptr) {
            KLIB_ERR(ERR_BAD_PARAMETERS);
            return -1;
        }
        *restore.cut = '\0';
        if (unsigned e = MakeOne(szPath, &made)) {
            KLIB_ERR(e);
            return -1;
        }
        if (made) SetEaDirAcl(szPath);
        *restore.cut = '/';
        restore.cut = nullptr;
    } else if (!ParentIsRealWorkingDir(szPath)) {
        KLIB_ERR(ERR_MKDIR_FAILED);
        return -1;
    }
    if (unsigned e = MakeOne(szPath, &made)) {
        KLIB_ERR(e);
        return -1;
    }
    if (made && !withParent) SetEaDirAcl(szPath);
    return 0;
}
