#include "smbattr_sim.h"

#include <cerrno>
#include <charconv>
#include <string_view>
#include <sys/xattr.h>
#include <unistd.h>

#include "kest/byteorder.h"
#include "plat_sim.h"

namespace kplat {

bool SmbAttrOff()
{
    return ControlExists("smbattr_off");
}

bool SmbAttrEnter(const char *op, const std::string &target, uint32_t value)
{
    char hex[16];
    auto r = std::to_chars(hex, hex + sizeof hex, value, 16);
    AppendControl("smbattr.calls", std::string(op) + " " + target + " 0x" + std::string(hex, r.ptr));
    auto faults = ReadControl("smbattr_faults");
    if (!faults) return true;
    std::string_view text(*faults), want(op);
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (line.size() > want.size() && line.substr(0, want.size()) == want && line[want.size()] == ' ') {
            int err = 0;
            std::string_view num = line.substr(want.size() + 1);
            std::from_chars(num.data(), num.data() + num.size(), err);
            errno = err > 0 ? err : EIO;
            return false;
        }
    }
    return true;
}

std::string FdName(int fd)
{
    char buf[4096];
    ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf);
    return n > 0 ? std::string(buf, size_t(n)) : "fd" + std::to_string(fd);
}

int SmbXattrGet(const char *path, int fd, const char *name, uint32_t *value)
{
    uint8_t b[4];
    ssize_t n = path != nullptr ? getxattr(path, name, b, sizeof b) : fgetxattr(fd, name, b, sizeof b);
    if (n < 0 && errno == ENODATA) n = 0;
    if (n < 0) return -1;
    *value = n == 4 ? load_be32(b) : 0;
    return 0;
}

int SmbXattrSet(const char *path, int fd, const char *name, uint32_t value)
{
    uint8_t b[4];
    store_be32(b, value);
    return path != nullptr ? setxattr(path, name, b, sizeof b, 0) : fsetxattr(fd, name, b, sizeof b, 0);
}

} // namespace kplat
