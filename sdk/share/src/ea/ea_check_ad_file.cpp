#include <cstring>
#include <string_view>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ea_io.h"
#include "kest/byteorder.h"
#include "kest/ea.h"
#include "kest/eas.h"
#include "kest/err.h"

// True when path is a regular file that begins with the AppleDouble magic.
static bool HasAdMagic(const char *szPath)
{
    // Not followed, and never blocking: a "._" name may be a link or a FIFO.
    int fd = open(szPath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    uint8_t magic[4];
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && eaio::PreadFull(fd, magic, sizeof magic, 0) == sizeof magic &&
              load_be32(magic) == KESTEAS_AD_MAGIC;
    close(fd);
    return ok;
}

int KESTEACheckAdFile(const char *szPath)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szPath) || !KLIB_ARG_OK('\0' != *szPath)) {
        return -1;
    }
    // dirname and basename, trailing slashes ignored.
    std::string_view path(szPath);
    size_t end = path.find_last_not_of('/');
    if (end == std::string_view::npos) return -2; // "/" has no "._" name
    path = path.substr(0, end + 1);
    size_t slash = path.rfind('/');
    std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
    std::string_view dir = slash == std::string_view::npos ? std::string_view(".")
                           : slash == 0                    ? std::string_view("/")
                                                           : path.substr(0, slash);
    if (base.substr(0, 2) != "._") return -2;
    if (!HasAdMagic(szPath)) return -3;

    char dirBuf[4096], baseBuf[256];
    if (dir.size() >= sizeof dirBuf || base.size() >= sizeof baseBuf) return -4;
    std::memcpy(dirBuf, dir.data(), dir.size());
    dirBuf[dir.size()] = '\0';
    std::memcpy(baseBuf, base.data(), base.size());
    baseBuf[base.size()] = '\0';
    return adMainFileExists(dirBuf, baseBuf) ? 0 : -4;
}
