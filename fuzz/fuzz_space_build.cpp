// One space build status file on any bytes, read as the directory walk reads
// each file: a record's texts end inside their fields and its lists hold no
// empty piece; freeing it releases everything (LeakSanitizer).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "kest/space.h"
#include "keststorage/space_build.h"

template <size_t N>
static void Terminated(const char (&field)[N])
{
    if (memchr(field, '\0', N) == nullptr) abort();
}

static void NoEmptyPiece(const KLIBSZLIST *l)
{
    for (int i = 0; i < l->nItem; ++i)
        if (KLIBCSzListGet(l, i)[0] == '\0' || strchr(KLIBCSzListGet(l, i), ',') != nullptr) abort();
}

static char g_dir[] = "/tmp/fuzz_space_build.XXXXXX";
static std::string g_path;

static void Cleanup()
{
    unlink(g_path.c_str());
    rmdir(g_dir);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (g_path.empty()) {
        if (mkdtemp(g_dir) == nullptr) abort();
        g_path = std::string(g_dir) + "/space_building_1_1";
        atexit(Cleanup);
    }
    const std::string &path = g_path;
    static KLIBSZLIST *keys = kstor::SpaceBuildKeysAlloc();
    static KLIBSZHASH *hash = KLIBCSzHashAlloc(1024);
    if (keys == nullptr || hash == nullptr) abort();
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) abort();
    if (size > 0 && write(fd, data, size) != ssize_t(size)) abort();
    close(fd);
    SPACE_BUILD *record = nullptr;
    int rc = kstor::SpaceBuildFileRead(path.c_str(), keys, &hash, &record);
    if ((rc == 1) != (record != nullptr)) abort();
    if (record != nullptr) {
        Terminated(record->path);
        Terminated(record->pool_path);
        NoEmptyPiece(record->building_devices);
        NoEmptyPiece(record->disks);
        if (record->next != nullptr) abort();
    }
    KESTSpaceBuildFileObjectFree(record);
    return 0;
}
