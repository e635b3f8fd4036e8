// Arbitrary strings through the path tests of the file-index queue: path
// validity, the relative path below a share, the recycle-bin component tests
// and the volume prefix. Input: a path, then optionally NUL and a share path.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "kest/share.h"
#include "../sdk/share/src/index/index_internal.h"
#include "../sdk/share/src/share/share_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view in(reinterpret_cast<const char *>(data), size);
    size_t nul = in.find('\0');
    std::string path(in.substr(0, nul));
    std::string share(nul == std::string_view::npos ? std::string_view("/volume1/s") : in.substr(nul + 1));
    share = share.substr(0, share.find('\0'));

    (void)kindex::FindexPathIsValid(path);
    if (path.size() > share.size() && path.compare(0, share.size(), share) == 0 && path[share.size()] == '/') {
        std::string_view rel = kindex::RelativePath(path, share);
        // Always a suffix of the input, and never reaching back into the share path.
        if (rel.size() >= path.size() || path.compare(path.size() - rel.size(), rel.size(), rel) != 0) abort();
        (void)kshare::BeginsWithComponent(rel, "#recycle");
        (void)kshare::RecycleRestIsInBin(rel, false);
        (void)kshare::RecycleRestIsInBin(rel, true);
    }
    (void)kshare::RecycleRestIsInBin(path, true);
    for (int cb : {1, 8, 9, 64}) {
        char buf[64];
        if (KESTShareVolPathGet(path.c_str(), buf, cb) == 0) {
            size_t n = std::strlen(buf);
            // The prefix of the path, whole, within the buffer.
            if (n >= size_t(cb) || path.compare(0, n, buf) != 0) abort();
        }
    }
    return 0;
}
