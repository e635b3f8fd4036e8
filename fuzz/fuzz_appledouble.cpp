// Arbitrary bytes as an AppleDouble source, converted to a companion (mode 0)
// and to a working file (mode 1), and as an older resource fork whose Mac
// flags reach the main file. No crash; a conversion either fails and leaves
// no destination, or writes a file whose descriptors lie inside it.
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "kest/byteorder.h"
#include "kest/ea.h"

namespace {

std::string g_dir; // private folder of this run

void Put(const std::string &path, const uint8_t *data, size_t size)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) abort();
    if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) abort();
    close(fd);
}

std::string Get(const std::string &path)
{
    std::string s;
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return s;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    close(fd);
    return s;
}

// A written companion: its descriptors stay inside the file.
void CheckCompanion(const std::string &src, const std::string &out)
{
    if (out == src) return; // the 2-entry byte copy
    if (out.size() < 26) abort();
    const auto *p = reinterpret_cast<const uint8_t *>(out.data());
    unsigned count = load_be16(p + 24);
    if (count != 2 || out.size() < 26 + 12u * count) abort();
    for (unsigned i = 0; i < count; ++i) {
        uint64_t end = uint64_t{load_be32(p + 26 + 12 * i + 4)} + load_be32(p + 26 + 12 * i + 8);
        if (end > out.size()) abort();
    }
}

void Convert(const uint8_t *data, size_t size, int mode)
{
    const std::string src = g_dir + "/src", dst = g_dir + (mode == 0 ? "/._a" : "/a@KestResource");
    Put(src, data, size);
    int rc = EACopyAdoubleV2(src.c_str(), dst.c_str(), mode);
    struct stat st;
    bool there = lstat(dst.c_str(), &st) == 0;
    if (rc != 0 && there) abort(); // no partial destination
    if (there) CheckCompanion(std::string(reinterpret_cast<const char *>(data), size), Get(dst));
    unlink(dst.c_str());
    unlink(src.c_str());
}

void Resource(const uint8_t *data, size_t size)
{
    const std::string main = g_dir + "/f", folder = g_dir + "/@eaDir/f";
    Put(main, nullptr, 0);
    mkdir((g_dir + "/@eaDir").c_str(), 0777);
    mkdir(folder.c_str(), 0777);
    Put(folder + "/KEST:Resource", data, size);
    int rc = eaUpgradeResource(main.c_str());
    if (rc != 0 && rc != -1) abort();
    if (rc == 0 && Get(g_dir + "/@eaDir/f@KestResource").size() != size) abort();
    unlink((g_dir + "/@eaDir/f@KestResource").c_str());
    unlink((folder + "/KEST:Resource").c_str());
    rmdir(folder.c_str());
    unlink(main.c_str());
}

// The same bytes behind a well-formed header of a known kind, so that the
// conversions get past the header: version 1 or 2, 2, 5 or 13 descriptors
// whose ids and lengths come from the input, then the rest as contents.
std::string Shaped(const uint8_t *data, size_t size)
{
    if (size < 2) return {};
    static const uint32_t kIds[] = {9, 2, 14, 3, 4, 7, 1};
    const bool v1 = data[0] & 1;
    const unsigned count = v1 ? 5 : (data[0] & 2) ? 13 : 2;
    uint8_t head[26] = {0, 5, 0x16, 7};
    store_be32(head + 4, v1 ? 0x00010000u : 0x00020000u);
    store_be16(head + 24, static_cast<uint16_t>(count));
    std::string out(reinterpret_cast<char *>(head), sizeof head);
    size_t at = 1;
    for (unsigned i = 0; i < count; ++i) {
        uint8_t d[12];
        uint8_t pick = at < size ? data[at++] : 0;
        uint16_t len = at + 1 < size ? static_cast<uint16_t>(data[at] | data[at + 1] << 8) : 0;
        at += 2;
        store_be32(d, i < 2 ? kIds[(i + pick) % 2] : kIds[pick % 7]);
        store_be32(d + 4, pick < 0x80 ? (v1 ? 589u : 741u) : 50u + pick);
        store_be32(d + 8, len % 4096);
        out.append(reinterpret_cast<char *>(d), sizeof d);
    }
    if (at < size) out.append(reinterpret_cast<const char *>(data + at), size - at);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setlogmask(LOG_UPTO(LOG_EMERG)); // the library's complaints are expected here
    char tmpl[] = "/tmp/fuzz_appledouble.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) abort();
    g_dir = tmpl;
    atexit([] {
        std::string cmd = "rm -rf '" + g_dir + "'";
        if (system(cmd.c_str()) != 0) {
        }
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Convert(data, size, 0);
    Convert(data, size, 1);
    Resource(data, size);
    const std::string shaped = Shaped(data, size);
    const auto *p = reinterpret_cast<const uint8_t *>(shaped.data());
    Convert(p, shaped.size(), 0);
    Convert(p, shaped.size(), 1);
    Resource(p, shaped.size());
    return 0;
}
