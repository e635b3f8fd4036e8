// The storage map reader on any bytes, written as a ".xml" file in a private
// folder: the result must be the chain's length, every text must end inside
// its field, and freeing the chain must release everything (LeakSanitizer).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "kest/space.h"

template <size_t N>
static void Terminated(const char (&field)[N])
{
    if (memchr(field, '\0', N) == nullptr) abort();
}

static char g_dir[] = "/tmp/fuzz_space_map.XXXXXX";
static std::string g_path;

static void Cleanup()
{
    unlink(g_path.c_str());
    rmdir(g_dir);
}

static const std::string &MapPath()
{
    if (g_path.empty()) {
        if (mkdtemp(g_dir) == nullptr) abort();
        g_path = std::string(g_dir) + "/space_mapping.xml";
        atexit(Cleanup);
    }
    return g_path;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string &path = MapPath();
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) abort();
    if (size > 0 && write(fd, data, size) != ssize_t(size)) abort();
    close(fd);
    SPACE_INFO *list = nullptr;
    int n = KESTSpaceMapFileParse(path.c_str(), &list);
    int count = 0;
    for (SPACE_INFO *s = list; s != nullptr; s = s->next, ++count) {
        Terminated(s->device);
        Terminated(s->path);
        Terminated(s->pool_device);
        for (RAID_INFO_LIST *r = s->raids; r != nullptr; r = r->next) {
            Terminated(r->pInfo->path);
            Terminated(r->pInfo->uuid);
        }
        if (LVM_VG_INFO *vg = s->vg) {
            Terminated(vg->name);
            Terminated(vg->path);
            Terminated(vg->uuid);
            for (LVM_LV_INFO *lv = vg->lvs; lv != nullptr; lv = lv->next) {
                Terminated(lv->name);
                Terminated(lv->path);
                Terminated(lv->mapperPath);
                Terminated(lv->targetPath);
            }
        }
    }
    if (n < 0 ? list != nullptr : n != count) abort();
    KESTSpaceInfoListFree(list);
    return 0;
}
