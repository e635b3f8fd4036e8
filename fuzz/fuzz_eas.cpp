// Arbitrary bytes as an extended-attribute stream file (a Mac client's "._"
// file is adopted as one): the open must refuse or take it without reading
// astray; a file it takes must stay valid through a write and a removal.
// The same bytes, as a path and a buffer size, go through the path builders,
// whose results must fit the buffer exactly.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

#include "kest/ea.h"
#include "kest/eas.h"

namespace {

void CheckBuilt(int rc, const std::vector<char> &out, int size)
{
    if (rc == 0 && (size <= 0 || strnlen(out.data(), out.size()) >= static_cast<size_t>(size) ||
                    strnlen(out.data(), out.size()) >= 4096))
        abort();
}

void Paths(const uint8_t *data, size_t size)
{
    if (size < 2) return;
    int outSize = static_cast<int>((data[0] | (data[1] << 8)) % 4300) - 4;
    std::string path(reinterpret_cast<const char *>(data + 2), size - 2);
    path.resize(strnlen(path.c_str(), path.size()));
    // Exactly outSize bytes, so that ASan sees any write past them.
    std::vector<char> out(outSize > 0 ? static_cast<size_t>(outSize) : 1);
    for (int form = 0; form < 2; ++form) {
        CheckBuilt(KESTEADirPath(form, path.c_str(), out.data(), outSize), out, outSize);
        CheckBuilt(KESTEAPath(form, path.c_str(), "KestEAStream", out.data(), outSize), out, outSize);
    }
    CheckBuilt(KESTEAAdPath(path.c_str(), out.data(), outSize), out, outSize);
    KESTEAIsHiddenDir(path.c_str());
    KESTEAIsHiddenName(path.c_str());
}

KESTEAS *OpenBytes(int fd) { return KESTEASOpen(fd, KESTEAS_LOCK_WRITE); }

void Stream(const uint8_t *data, size_t size)
{
    int fd = memfd_create("fuzz_eas", MFD_CLOEXEC);
    if (fd < 0) abort();
    if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) abort();
    KESTEAS *eas = OpenBytes(fd);
    if (eas == nullptr) {
        close(fd);
        return;
    }
    const uint8_t pick = size > 0 ? data[size - 1] : 0;
    const char *name = "fuzz";
    if (eas->header.attrCount > 0 && (pick & 1)) name = eas->entries[pick % eas->header.attrCount].name;
    std::string nameCopy(name);
    const char value[] = "value";
    if (KESTEASWrite(eas, nameCopy.c_str(), value, sizeof value, pick >> 4, KESTEAS_WRITE_REPLACE) < 0) abort();

    // Remove one and write the rest back.
    uint16_t index = static_cast<uint16_t>((pick >> 1) % eas->header.attrCount);
    std::vector<uint8_t> buf(eas->header.dataLength + 1u);
    if (EASUpdateEntry(eas, index, buf.data(), eas->header.dataLength, 1) != 0) abort();
    if (KESTEASWriteHeader(eas) != 0) abort();
    if (write(fd, buf.data(), eas->header.dataLength) != static_cast<ssize_t>(eas->header.dataLength)) abort();
    KESTEASClose(eas);

    eas = OpenBytes(fd);
    if (eas == nullptr) abort(); // what the writers leave must validate
    KESTEASClose(eas);
    close(fd);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setlogmask(LOG_UPTO(LOG_EMERG)); // the library's complaints are expected here
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Paths(data, size);
    Stream(data, size);
    return 0;
}
