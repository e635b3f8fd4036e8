// Disk names come from sysfs, the mount table and callers: any name through
// the name functions, into buffers of 1 to 64 bytes, stays inside them and
// leaves a terminated text; the port-list, mask and dd parsers accept any bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "kest/disk.h"
#include "keststorage/storage_text.h"

namespace {

// A heap block of exactly cb bytes, so that ASan sees a write past it.
struct Out {
    explicit Out(size_t cb) : buf(cb, char(0x5A)) {}
    std::vector<char> buf;
    char *data() { return buf.data(); }
    int size() const { return int(buf.size()); }
    bool Terminated() const { return memchr(buf.data(), 0, buf.size()) != nullptr; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) return 0;
    size_t cb = size_t(data[0] % 64) + 1;
    std::string_view text(reinterpret_cast<const char *>(data + 1), size - 1);
    std::string name(text.substr(0, text.find('\0')));

    {
        Out out(cb);
        int n = KESTDiskPartitionNumGet(name.c_str(), out.data(), out.size());
        if (n < -1 || !out.Terminated()) abort();
    }
    {
        Out out(cb);
        if (KESTDiskPartitionNumRemove(name.c_str(), out.data(), out.size()) == 0 &&
            (!out.Terminated() || strpbrk(out.data(), "0123456789") != nullptr))
            abort();
    }
    {
        Out out(cb);
        if (KESTDiskDevicePartitionNameGet(name.c_str(), int(data[0]) + 1, out.data(), out.size()) == 0 &&
            !out.Terminated())
            abort();
    }
    {
        Out out(cb);
        if (KESTDiskDevicePartitionPathGet(name.c_str(), 1, out.data(), out.size()) == 0 &&
            strncmp(out.data(), "/dev/", 5) != 0)
            abort();
    }
    DISK_PATH_INFO info;
    if (KESTDiskPathParse(name.c_str(), &info) == 0 && info.partition < 0) abort();
    (void)KESTExternalDiskPortCheck(name.c_str());

    uint64_t mask = 0, done = 0, total = 0;
    (void)kstor::PortMaskParse(text, &mask);
    (void)kstor::DdLineParse(text, &done, &total);
    size_t pos = 0, steps = 0;
    std::string_view dev;
    while (kstor::PmListNext(text, &pos, &dev)) {
        if (dev.empty() || dev.size() > 15 || pos > text.size() || ++steps > text.size()) abort();
    }
    return 0;
}
