#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "kestcore/log_event.h"
#include "log_internal.h"

namespace {

using namespace kestlog;

// The records from pos up to end (a zero length ends them early where
// zeroEnds): 1 one matches, 0 none, -1 a length that does not fit.
int Scan(int fd, uint64_t pos, uint64_t end, bool zeroEnds, uint32_t eventId, const char *a1, const char *a2)
{
    std::string rec;
    const size_t n1 = strlen(a1), n2 = strlen(a2);
    while (pos + 2 <= end) {
        uint32_t len = 0;
        if (!ReadLen(fd, pos, &len))
            return zeroEnds ? 0 : -1;
        if (len == 0 && zeroEnds)
            return 0;
        if (len < kFixed || pos + len > end)
            return -1;
        rec.resize(len);
        if (!ReadAt(fd, pos, rec.data(), len))
            return -1;
        const auto *p = reinterpret_cast<const uint8_t *>(rec.data());
        const size_t skip = size_t(load_be16(p + 8)) + load_be16(p + 10);
        const size_t l1 = load_be16(p + 16), l2 = load_be16(p + 18);
        if (load_be32(p + 12) == eventId && l1 == n1 && l2 == n2 && kFixed + skip + l1 + l2 <= len &&
            memcmp(rec.data() + kFixed + skip, a1, n1) == 0 && memcmp(rec.data() + kFixed + skip + n1, a2, n2) == 0)
            return 1;
        pos += len;
    }
    return 0;
}

}  // namespace

namespace klog {

int EventLogged(int logClass, uint32_t eventId, const char *szArg1, const char *szArg2)
{
    char path[32] = "";
    if (szArg1 == nullptr || szArg2 == nullptr || KESTLogFileGet1(logClass == 2 ? 1 : logClass, path, sizeof path) != 0)
        return -1;
    // Empty texts are stored as one blank (KESTLogSet1).
    const char *a1 = *szArg1 ? szArg1 : " ", *a2 = *szArg2 ? szArg2 : " ";
    Fd fd;
    for (int reopen = 0; reopen < 100 && !fd; ++reopen) {
        fd.reset(open(path, O_RDONLY | O_CLOEXEC));
        if (!fd)
            return errno == ENOENT ? 0 : -1;
        if (!LockExclusive(fd.get()))
            return -1;
        if (!SameFile(fd.get(), path))
            fd.reset();
    }
    if (!fd)
        return -1;
    struct stat st;
    char magic[4];
    uint32_t H = 0, T = 0;
    if (fstat(fd.get(), &st) != 0 || !ReadAt(fd.get(), 0, magic, 4) || !ReadU32(fd.get(), 8, &H) ||
        !ReadU32(fd.get(), 12, &T))
        return st.st_size == 0 ? 0 : -1;
    if (memcmp(magic, KEST_LOG_MAGIC, 4) != 0 || H < kHeader || T < kHeader || H > st.st_size || T > st.st_size)
        return -1;
    if (H <= T)
        return Scan(fd.get(), H, T, false, eventId, a1, a2);
    // Wrapped: from the head to the end marker (or the end of the file), then
    // from the first record up to the tail.
    int r = Scan(fd.get(), H, uint64_t(st.st_size), true, eventId, a1, a2);
    if (r != 0)
        return r;
    return Scan(fd.get(), kHeader, T, false, eventId, a1, a2);
}

}  // namespace klog
