#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kest/updt_cksum.h"

namespace {

// Descriptor closed on scope exit.
struct Fd {
    int fd;
    ~Fd()
    {
        if (fd >= 0)
            close(fd);
    }
};

// The position a list entry asks for: offset - size, or a random one.
int64_t Position(int64_t offset, int64_t size)
{
    return offset < 0 ? int64_t(random() % size) : offset - size;
}

}  // namespace

int ChecksumFileSample(const char *szPath, int64_t *pllOffset, uint32_t *pulSample, int64_t *pllSize)
{
    if (szPath == nullptr || pllOffset == nullptr || pulSample == nullptr || pllSize == nullptr)
        return CKSUM_ERR_OPEN;
    struct stat st;
    if (lstat(szPath, &st) != 0)
        return CKSUM_ERR_STAT;
    // Types whose content is not read carry fixed values.
    struct Fixed {
        mode_t type;
        int64_t offset;
        uint32_t sample;
    };
    static const Fixed kFixed[] = {{S_IFBLK, 117, 2552}, {S_IFCHR, 130, 1814}, {S_IFIFO, 51, 1824}};
    for (const Fixed &f : kFixed) {
        if ((st.st_mode & S_IFMT) == f.type) {
            *pllSize = 0;
            *pllOffset = f.offset;
            *pulSample = f.sample;
            return CKSUM_OK;
        }
    }
    if (S_ISLNK(st.st_mode)) {
        // A link's sample is its position; nothing is read through it.
        *pllSize = st.st_size;
        const int64_t position = st.st_size > 0 ? Position(*pllOffset, st.st_size) : *pllOffset;
        if (position < 0)
            return CKSUM_ERR_POSITION;
        *pllOffset = position;
        *pulSample = uint32_t(position);
        return CKSUM_OK;
    }
    if (S_ISREG(st.st_mode) && st.st_size == 0) {
        *pllSize = 0;
        *pllOffset = 0;
        *pulSample = 2767;
        return CKSUM_OK;
    }
    // What is opened must be what was examined: no link, no device swapped in.
    Fd file{open(szPath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0)
        return CKSUM_ERR_OPEN;
    struct stat now;
    if (fstat(file.fd, &now) != 0 || (now.st_mode & S_IFMT) != (st.st_mode & S_IFMT))
        return CKSUM_ERR_STAT;
    const int64_t size = now.st_size;
    *pllSize = size;
    if (size <= 0)
        return CKSUM_ERR_READ;
    int64_t position = Position(*pllOffset, size);
    if (position < 0)
        return CKSUM_ERR_POSITION;
    // Fewer than 4 bytes left: move back.
    if (position + 3 >= size)
        position = position > 3 ? position - 4 : size > 3 ? size - 4 : 0;
    if (lseek(file.fd, off_t(position), SEEK_SET) < 0)
        return CKSUM_ERR_SEEK;
    unsigned char bytes[4];
    const size_t want = size < 4 ? size_t(size) : 4;
    size_t got = 0;
    while (got < want) {
        ssize_t n = read(file.fd, bytes + got, want - got);
        if (n <= 0)
            break;
        got += size_t(n);
    }
    if (got < want)
        return CKSUM_ERR_READ;
    uint32_t sum = 0;
    for (size_t i = 0; i < want; ++i)
        sum += bytes[i];
    *pllOffset = position;
    *pulSample = sum;
    return CKSUM_OK;
}
