// Arbitrary bytes as a directory's checksum list (the line and trailer
// parser) and as a checksum command's output, under a private mkdtemp
// directory that holds nothing but the list. Besides "no crash", every result
// is one of the list's codes.
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "kest/updt_cksum.h"

namespace {

std::string g_dir;

void Setup()
{
    char tmp[] = "/tmp/fuzz_updt_cksumXXXXXX";
    if (mkdtemp(tmp) == nullptr)
        abort();
    g_dir = tmp;
    atexit([] {
        unlink((g_dir + "/" CKSUM_LIST_NAME).c_str());
        rmdir(g_dir.c_str());
    });
}

bool Known(int code)
{
    switch (code) {
    case CKSUM_OK:
    case CKSUM_ERR_OPEN:
    case CKSUM_ERR_READ:
    case CKSUM_ERR_SEEK:
    case CKSUM_ERR_STAT:
    case CKSUM_ERR_POSITION:
    case CKSUM_ERR_MISMATCH:
    case CKSUM_ERR_COMMAND:
        return true;
    default:
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (g_dir.empty())
        Setup();
    int fd = open((g_dir + "/" CKSUM_LIST_NAME).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        abort();
    if (size && write(fd, data, size) != ssize_t(size))
        abort();
    close(fd);
    if (!Known(KESTChecksumListVerify(g_dir.c_str(), size > 0 && (data[0] & 1))))
        abort();

    const std::string output(reinterpret_cast<const char *>(data), size);
    int code = ChecksumOutputMatch(output.c_str(), "4294967295", "1024");
    if (code != CKSUM_OK && code != CKSUM_ERR_MISMATCH)
        abort();
    return 0;
}
