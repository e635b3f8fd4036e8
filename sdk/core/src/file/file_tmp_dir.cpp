#include "kestcore/tmp_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "kest/err.h"
#include "kestcore/move_aside.h"

namespace {

// The folders "<prefix>.<pid>.XXXXXX" of processes that are gone. A folder of
// a living process (or of a pid reused) stays.
void RemoveOrphans(std::string_view prefix)
{
    const size_t slash = prefix.rfind('/');
    const std::string parent(slash == 0 ? std::string_view("/") : prefix.substr(0, slash));
    const std::string_view base = prefix.substr(slash + 1);
    DIR *top = opendir(parent.c_str());
    if (top == nullptr) return;
    const int topFd = dirfd(top);
    while (const struct dirent *e = readdir(top)) {
        std::string_view name(e->d_name);
        if (name.substr(0, base.size()) != base || name.size() <= base.size() + 1 || name[base.size()] != '.')
            continue;
        std::string_view rest = name.substr(base.size() + 1);
        const size_t dot = rest.find('.');
        if (dot == 0 || dot == std::string_view::npos || rest.size() - dot - 1 != 6 ||
            rest.substr(0, dot).find_first_not_of("0123456789") != std::string_view::npos || dot > 9)
            continue;
        const pid_t pid = pid_t(std::atol(std::string(rest.substr(0, dot)).c_str()));
        if (pid <= 0 || pid == getpid() || kill(pid, 0) == 0 || errno != ESRCH) continue;
        kfile::RemoveOwnFolder(topFd, e->d_name);
    }
    closedir(top);
}

} // namespace

namespace kfile {

uint32_t PrivateTmpDir::Make(const char *szPrefix)
{
    RemoveOrphans(szPrefix);
    std::string tmpl = std::string(szPrefix) + "." + std::to_string(getpid()) + ".XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) return ERR_OPEN_FAILED;
    path_ = tmpl;
    return 0;
}

PrivateTmpDir::~PrivateTmpDir()
{
    if (path_.empty()) return;
    const int err = errno;
    RemoveOwnFolder(AT_FDCWD, path_.c_str());
    errno = err;
}

} // namespace kfile
