#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <syslog.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

#include "kest/err.h"
#include "kest/ftputil.h"

namespace {

// The pid a /proc entry names: a decimal above 1, else 0.
int SftpdEntryPid(std::string_view name)
{
    int pid = 0;
    auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    return ec == std::errc() && end == name.data() + name.size() && pid > 1 ? pid : 0;
}

// argv[0] of the process: up to its first NUL, at most 1023 bytes. False when
// the entry cannot be read.
bool SftpdTitle(const std::string &path, std::string *title)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[1024];
    ssize_t n;
    do {
        n = read(fd, buf, sizeof buf - 1);
    } while (n < 0 && errno == EINTR);
    close(fd);
    if (n < 0) return false;
    title->assign(buf, strnlen(buf, size_t(n)));
    return true;
}

} // namespace

// A renamed internal-sftp server keeps its whole title in argv[0].
int SftpdHupAll(void)
{
    DIR *dir = opendir("/proc");
    if (dir == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to glob. err=%d", KLIB_SRC, __LINE__, errno);
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    std::string path, title;
    while (dirent *e = readdir(dir)) {
        int pid = SftpdEntryPid(e->d_name);
        if (pid == 0) continue;
        path = std::string("/proc/") + e->d_name + "/cmdline";
        if (!SftpdTitle(path, &title)) {
            // Gone meanwhile: nothing to signal.
            if (errno != ENOENT && errno != ESRCH)
                syslog(LOG_ERR, "%s:%d Failed to fopen [%s]. err=%m", KLIB_SRC, __LINE__, path.c_str());
            continue;
        }
        if (title.rfind("sftpd:", 0) == 0 && title.find("internal-sftp") != std::string::npos)
            kill(pid, SIGHUP); // ESRCH: ended meanwhile
    }
    closedir(dir);
    return 0;
}
