// Arbitrary bytes as an update's VERSION and as an installed system's version
// files, under a private mkdtemp directory. Besides "no crash", a record
// accepted as valid has build != 0, version > 99 and a terminated unique.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "kest/updt_check.h"

namespace {

// Stays empty until the first input runs Setup; later inputs reuse the same directory.
std::string g_dir;

void Setup()
{
    // A writable array, because mkdtemp replaces the X's in place.
    char tmp[] = "/tmp/fuzz_updt_versionXXXXXX";
    if (mkdtemp(tmp) == nullptr)
        abort();
    g_dir = tmp;
    if (mkdir((g_dir + "/etc.defaults").c_str(), 0755) != 0)
        abort();
    // Registered after g_dir is constructed, so it runs before that string is destroyed. Files go
    // first, then the subdirectory, since rmdir removes only empty directories.
    atexit([] {
        for (const char *name : {"/VERSION", "/etc.defaults/VERSION", "/etc.defaults/kestinfo.conf"})
            unlink((g_dir + name).c_str());
        rmdir((g_dir + "/etc.defaults").c_str());
        rmdir(g_dir.c_str());
    });
}

void Write(const std::string &name, const uint8_t *data, size_t size)
{
    // O_TRUNC keeps the tail of a longer previous input out of this one.
    int fd = open((g_dir + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        abort();
    if (size && write(fd, data, size) != ssize_t(size))
        abort();
    close(fd);
}

void Check(bool ok)
{
    if (!ok)
        abort();
}

bool Terminated(const char *text, size_t size)
{
    // The search stops at size, so a field without a terminator is not read past its end.
    return memchr(text, '\0', size) != nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (g_dir.empty())
        Setup();
    Write("/VERSION", data, size);
    Write("/etc.defaults/VERSION", data, size);
    Write("/etc.defaults/kestinfo.conf", data, size);

    UPDTPATCHVER patch;
    int err = 0;
    if (ReadPatchVersion(g_dir.c_str(), &patch, &err) == 0) {
        Check(patch.build != 0 && patch.version > 99);
        Check(Terminated(patch.unique, sizeof patch.unique));
    } else {
        // err starts at 0, so a failure that sets no code aborts too.
        Check(err == 7 || err == 9);
    }
    UPDTSYSVER sys;
    // Cleared so that a code left by the patch read cannot stand in for this one.
    err = 0;
    if (ReadSystemVersion(g_dir.c_str(), &sys, &err) == 0) {
        Check(sys.build != 0 && sys.version > 99);
        Check(Terminated(sys.unique, sizeof sys.unique));
    } else {
        Check(err == 6 || err == 8);
    }
    return 0;
}
