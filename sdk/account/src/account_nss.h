// The platform's name service as the account code calls it: one table of the
// group and user queries, pointing at the C library. Tests may replace an
// entry (to answer ERANGE a number of times, or an error) and count calls.
#pragma once
#include <grp.h>
#include <pwd.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kacct {

struct NssTable {
    int (*getgrnam_r)(const char *, struct group *, char *, size_t, struct group **);
    int (*getgrgid_r)(gid_t, struct group *, char *, size_t, struct group **);
    int (*getgrouplist)(const char *, gid_t, gid_t *, int *);
    int (*getpwnam_r)(const char *, struct passwd *, char *, size_t, struct passwd **);
};
NssTable &Nss();

// Whether the name service may read the file: a regular file, or none. It
// opens its files blocking and follows links, so a FIFO planted at the name
// would keep the lookup waiting: false for anything else, logged, with
// ERR_BAD_FILE_TYPE. The file is seen without following or waiting on it.
bool NssFileReady(const char *szFile);

// A lookup with a buffer of `first` bytes doubled on ERANGE, `tries` tries at
// most. lookup(buf, size) answers 0 found, -1 absent, else an error number.
// 0 found, 1 absent, 2 lookup error, 3 too many tries, 4 no memory.
template <class L>
int NssGrow(L lookup, std::vector<char> *buf, size_t first, int tries)
{
    size_t size = first;
    for (int i = 0; i < tries; ++i, size *= 2) {
        try {
            buf->assign(size, '\0');
        } catch (...) {
            return 4;
        }
        int r = lookup(buf->data(), buf->size());
        if (r == ERANGE) continue;
        return r == -1 ? 1 : r == 0 ? 0 : 2;
    }
    return 3;
}

// A group entry of the name service, copied out of the query's buffer.
struct NssGroup {
    std::string name, passwd;
    uint32_t gid = 0;
    std::vector<std::string> members;
};
// getgrnam_r (szName) or getgrgid_r (szName NULL) with a 64 KB buffer doubled
// on ERANGE at most 12 times. 1 found, 0 not found, -1 with ERR_OUT_OF_MEMORY
// (the 13th ERANGE, logged "... Too many buffer needed.") or ERR_CHILD_FAILED.
int NssGroupGet(const char *szName, uint32_t gid, NssGroup *pOut);

} // namespace kacct
