// Arbitrary file contents through the key=value and section readers and
// through rewrites, on a file under a private mkdtemp directory. Besides
// "no crash", a rewrite must read back as written and leave no temporary file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "kest/file.h"
#include "kest/szhash.h"
#include "kest/szlist.h"

namespace {

std::string g_dir;
std::string g_file;

// On a memory file system where there is one: fsync is free there.
void Setup()
{
    char shm[] = "/dev/shm/fuzz_fileXXXXXX";
    char tmp[] = "/tmp/fuzz_fileXXXXXX";
    const char *dir = mkdtemp(shm);
    if (!dir) dir = mkdtemp(tmp);
    if (!dir) abort();
    g_dir = dir;
    g_file = g_dir + "/f.conf";
    atexit([] {
        unlink(g_file.c_str());
        rmdir(g_dir.c_str());
    });
}

void Write(const uint8_t *data, size_t size)
{
    int fd = open(g_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) abort();
    if (size && write(fd, data, size) != ssize_t(size)) abort();
    close(fd);
}

void Check(bool ok)
{
    if (!ok) abort();
}

// Only the target may be in the directory.
void CheckNoLeftovers()
{
    DIR *d = opendir(g_dir.c_str());
    Check(d != nullptr);
    int n = 0;
    while (dirent *e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) ++n;
    closedir(d);
    Check(n <= 1);
}

void Readers()
{
    const char *f = g_file.c_str();
    char buf[64];
    KLIBCFileGetKeyValue(f, "key", buf, sizeof buf, 0);
    KLIBCFileGetKeyValue(f, "key", nullptr, 0, 1);
    KLIBCFileCheckKeyValue(f, "a", "yes", 0);
    KLIBCFileGetLine(f, "ke", buf, sizeof buf, 0x404);
    KLIBCFileGetLine(f, "=", buf, sizeof buf, 0x3);

    KLIBSZHASH *h = KLIBCSzHashAlloc(0);
    KLIBCFileGetPair(f, &h);
    KLIBCSzHashClear(h);
    KLIBCFileGetKeys(f, nullptr, &h, "=:");
    KLIBCSzHashClear(h);
    KLIBCFileGetSection(f, "s", &h);
    KLIBCSzHashFree(h);

    KLIBSZLIST *l = KLIBCSzListAlloc(0);
    KLIBCFileReadLines(f, &l);
    KLIBCSzListClear(l);
    KLIBCFileEnumSection(f, &l);
    KLIBCSzListFree(l);
    KLIBCFileGetSectionValue(f, "s", "k", buf, sizeof buf);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (g_dir.empty()) Setup();
    const char *f = g_file.c_str();
    char buf[16];

    Write(data, size);
    Readers();

    // A key set reads back as set; a key removed reads as absent.
    Check(KLIBCFileSetKeyValue(f, "key", "fz", nullptr) == 1);
    Check(KLIBCFileGetKeyValue(f, "key", buf, sizeof buf, 0) == 3 && std::strcmp(buf, "fz") == 0);
    CheckNoLeftovers();
    Check(KLIBCFileRemoveKey(f, "key") >= 1);
    Check(KLIBCFileGetKeyValue(f, "key", buf, sizeof buf, 0) == 0);
    CheckNoLeftovers();

    Write(data, size);
    KLIBSZHASH *h = KLIBCSzHashAlloc(0);
    KLIBCSzHashSetValue(&h, "k", "v");
    KLIBCSzHashSetValue(&h, "key", "x");
    int r = KLIBCFileSetSection(f, "s", nullptr, h, nullptr);
    if (r == 1) Check(KLIBCFileGetSectionValue(f, "s", "k", buf, sizeof buf) == 0 && std::strcmp(buf, "v") == 0);
    Check(KLIBCFileAddSection(f, "s", h, nullptr) >= 0);
    Check(KLIBCFileGetSectionValue(f, "s", "k", buf, sizeof buf) == 0 && std::strcmp(buf, "v") == 0);
    KLIBCFileSetKeys(f, h, nullptr, "%s=\"%s\"\n");
    KLIBCSzHashFree(h);
    CheckNoLeftovers();

    Write(data, size);
    KLIBCFileAddLine(f, "=", "added", 0x201);
    KLIBCFileSetLine(f, "k", nullptr, 0x1);
    KLIBCFileReplaceSubStr(f, "=", "==");
    KLIBCFileRemoveSection(f, "s");
    Readers();
    CheckNoLeftovers();
    return 0;
}
