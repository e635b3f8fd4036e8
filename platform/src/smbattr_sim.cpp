#include "smbattr_sim.h"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "kest/byteorder.h"

namespace kplat {

// The descriptor's path, for the call log.
static std::string FdName(int fd)
{
    char buf[4096];
    ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf);
    return n > 0 ? std::string(buf, size_t(n)) : "fd" + std::to_string(fd);
}

// The log is written only when a test has made it: a copy of many files
// otherwise pays for a path lookup and an append per call that nobody reads.
static void LogCall(int ctl, const char *op, const char *szPath, int fd, uint32_t value)
{
    int log = openat(ctl, "calls", O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (log < 0) return;
    char hex[16];
    auto r = std::to_chars(hex, hex + sizeof hex, value, 16);
    std::string line = std::string(op) + " " + (szPath != nullptr ? std::string(szPath) : FdName(fd)) + " 0x" +
                       std::string(hex, r.ptr) + "\n";
    ssize_t ignored = write(log, line.data(), line.size());
    (void)ignored;
    close(log);
}

// Whether a line "<op> <errno>" of the faults file names op; errno then set.
static bool Faulted(int ctl, const char *op)
{
    int f = openat(ctl, "faults", O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (f < 0) return false;
    std::string all;
    char buf[4096];
    ssize_t n;
    while ((n = read(f, buf, sizeof buf)) > 0) all.append(buf, size_t(n));
    close(f);
    std::string_view text(all), want(op);
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (line.size() > want.size() && line.substr(0, want.size()) == want && line[want.size()] == ' ') {
            int err = 0;
            std::string_view num = line.substr(want.size() + 1);
            std::from_chars(num.data(), num.data() + num.size(), err);
            errno = err > 0 ? err : EIO;
            return true;
        }
    }
    return false;
}

int SmbAttrEnter(const char *op, const char *szPath, int fd, uint32_t value)
{
    // Without the control folder nothing is set: one lookup per call.
    int ctl = open(KPLAT_DIR "/smbattr", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (ctl < 0) return 1;
    LogCall(ctl, op, szPath, fd, value);
    int rc = 1;
    struct stat st;
    if (Faulted(ctl, op))
        rc = -1;
    else if (fstatat(ctl, "off", &st, AT_SYMLINK_NOFOLLOW) == 0)
        rc = 0;
    int e = errno;
    close(ctl);
    errno = e;
    return rc;
}

int SmbXattrGet(const char *path, int fd, SmbWords *pWords)
{
    uint8_t b[8];
    ssize_t n = path != nullptr ? getxattr(path, kSmbName, b, sizeof b) : fgetxattr(fd, kSmbName, b, sizeof b);
    if (n < 0 && errno == ENODATA) n = 0;
    if (n < 0) return -1;
    *pWords = n == 8 ? SmbWords{load_be32(b), load_be32(b + 4)} : SmbWords{};
    return 0;
}

int SmbXattrSet(const char *path, int fd, const SmbWords &words)
{
    uint8_t b[8];
    store_be32(b, words.attr);
    store_be32(b + 4, words.time);
    return path != nullptr ? setxattr(path, kSmbName, b, sizeof b, 0) : fsetxattr(fd, kSmbName, b, sizeof b, 0);
}

} // namespace kplat
