// Arbitrary strings through the FAT name helper, with buffers of every size:
// no crash, no write past the buffer, and a result whose last component holds
// none of the characters FAT refuses.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <syslog.h>
#include <vector>

#include "kest/copy.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setlogmask(LOG_UPTO(LOG_EMERG)); // the library's complaints are expected here
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    std::string path(reinterpret_cast<const char *>(data + 1), size - 1);
    path.resize(strnlen(path.c_str(), path.size()));
    const int outSize = data[0] % 2 ? static_cast<int>(path.size()) + 2 : data[0] / 2;
    std::vector<char> out(outSize > 0 ? static_cast<size_t>(outSize) : 1);
    if (KESTCopyStrReplaceFatReservedChar(path.c_str(), out.data(), outSize) != 0) return 0;
    const size_t len = strnlen(out.data(), out.size());
    if (len >= out.size() || out[0] != '/') abort();
    const char *base = std::strrchr(out.data(), '/') + 1;
    if (std::strpbrk(base, "\"*:<>?\\|\n\r") != nullptr) abort();
    return 0;
}
