// The storage map writer on any bytes as a path, a model and a serial text
// (the input's first two NUL bytes split it; each text is cut to what its
// field holds), read back by the map reader: the document must always parse
// and give back each text with every byte that is not part of a valid XML
// character (decoded here with the C library's UTF-8 locale) turned into '?'.
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <unistd.h>

#include "kest/space.h"

static char g_dir[] = "/tmp/fuzz_map_roundtrip.XXXXXX";
static std::string g_path;

static void Cleanup()
{
    unlink(g_path.c_str());
    rmdir(g_dir);
}

static const std::string &MapPath()
{
    if (g_path.empty()) {
        if (setlocale(LC_CTYPE, "C.UTF-8") == nullptr) abort();
        if (mkdtemp(g_dir) == nullptr) abort();
        g_path = std::string(g_dir) + "/space_mapping.xml";
        atexit(Cleanup);
    }
    return g_path;
}

static std::string Expected(const std::string &in)
{
    std::string out;
    size_t i = 0;
    while (i < in.size()) {
        mbstate_t st = {};
        wchar_t wc = 0;
        size_t n = mbrtowc(&wc, in.data() + i, in.size() - i, &st);
        bool ok = n != size_t(-1) && n != size_t(-2) && n != 0 && wc >= 0x20 && wc != 0xFFFE && wc != 0xFFFF &&
                  !(wc >= 0xD800 && wc <= 0xDFFF) && wc <= 0x10FFFF;
        if (!ok) {
            out += '?';
            ++i;
        } else {
            out.append(in, i, n);
            i += n;
        }
    }
    return out;
}

static std::string Take(const uint8_t *&p, const uint8_t *end, size_t max)
{
    const uint8_t *nul = static_cast<const uint8_t *>(memchr(p, 0, size_t(end - p)));
    const uint8_t *stop = nul != nullptr ? nul : end;
    std::string s(reinterpret_cast<const char *>(p), std::min(size_t(stop - p), max));
    p = nul != nullptr ? nul + 1 : end;
    return s;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string &path = MapPath();
    const uint8_t *p = data, *end = data + size;
    std::string text = Take(p, end, 127), model = Take(p, end, 255), serial = Take(p, end, 63);

    SPACE_INFO *pool = KESTSpaceInfoAlloc();
    snprintf(pool->device, sizeof pool->device, "%s", text.c_str());
    snprintf(pool->path, sizeof pool->path, "@storage_pool");
    pool->space_type = SPACE_TYPE_POOL;
    RAID_INFO *raid = KESTRAIDInfoAlloc();
    snprintf(raid->path, sizeof raid->path, "/dev/md2");
    snprintf(raid->uuid, sizeof raid->uuid, "%s", serial.c_str());
    raid->level = RAID_LEVEL_RAID1;
    KESTRAIDListPush(&pool->raids, raid);
    pool->vg = KESTLVMVGInfoAlloc();
    snprintf(pool->vg->path, sizeof pool->vg->path, "/dev/vg1");
    snprintf(pool->vg->uuid, sizeof pool->vg->uuid, "%s", model.c_str());
    LVM_LV_INFO *lv = KESTLVMLVInfoAlloc();
    snprintf(lv->path, sizeof lv->path, "/dev/vg1/volume_1");
    snprintf(lv->targetPath, sizeof lv->targetPath, "%s", text.c_str());
    lv->type = LVM_LV_TYPE_VOLUME;
    KESTLVMLVInfoListPush(&pool->vg->lvs, lv);

    FILE *f = fopen(path.c_str(), "w");
    if (f == nullptr) abort();
    SPACE_MAP_CONTEXT ctx = {f, SPACE_MAP_LEVEL_MAP};
    SpaceMapFileWrite(&ctx, pool);
    if (fclose(f) != 0) abort();
    KESTSpaceInfoListFree(pool);

    // The texts as snprintf stored them (up to a NUL inside).
    text = text.c_str();
    model = model.c_str();
    serial = serial.c_str();
    SPACE_INFO *list = nullptr;
    if (KESTSpaceMapFileParse(path.c_str(), &list) != 1 || list == nullptr) abort();
    if (Expected(text) != list->device) abort();
    if (list->vg == nullptr || Expected(model) != list->vg->uuid) abort();
    if (list->raids == nullptr || Expected(serial) != list->raids->pInfo->uuid) abort();
    if (list->vg->lvs == nullptr || Expected(text) != list->vg->lvs->targetPath) abort();
    KESTSpaceInfoListFree(list);
    return 0;
}
