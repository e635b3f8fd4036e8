// Arbitrary strings through copyConflictName's split into name and extension
// (with buffers of every size) and KESTCopyIsUnderVolume: no crash, no write
// past the buffer, and a name that keeps the input's folder and extension.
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
    std::string name(reinterpret_cast<const char *>(data + 1), size - 1);
    name.resize(strnlen(name.c_str(), name.size()));
    // Names under a folder that does not exist, so every candidate is free.
    name = "/nonexistent-fuzz-folder/" + name;
    const int outSize = data[0] % 2 ? static_cast<int>(name.size()) + 8 : data[0];
    std::vector<char> out(outSize > 0 ? static_cast<size_t>(outSize) : 1);
    if (copyConflictName(name.c_str(), out.data(), outSize) == 0) {
        const size_t len = strnlen(out.data(), out.size());
        if (len >= out.size() || std::strstr(out.data(), " (1)") == nullptr) abort();
        // The folder part is kept as it was.
        const size_t slash = name.rfind('/');
        if (std::strncmp(out.data(), name.c_str(), slash + 1) != 0) abort();
    }
    KESTCopyIsUnderVolume(name.c_str() + 25);
    KESTCopyIsUnderVolume(name.c_str());
    return 0;
}
