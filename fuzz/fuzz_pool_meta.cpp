// Pool metadata areas from any bytes, as "<dir>/kest_vg_reserved_area" in a
// private folder: open, enumerate and both lookups must not crash or read
// past a field; then add, set and delete on the same bytes keep the count
// equal to the live records and every record's key and value terminated.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "kest/space.h"

static char g_dir[] = "/tmp/fuzz_pool_meta.XXXXXX";
static std::string g_area;

static void Cleanup()
{
    unlink(g_area.c_str());
    rmdir(g_dir);
}

static void Write(const uint8_t *data, size_t size)
{
    int fd = open(g_area.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || (size > 0 && write(fd, data, size) != ssize_t(size))) abort();
    close(fd);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (g_area.empty()) {
        if (mkdtemp(g_dir) == nullptr) abort();
        g_area = std::string(g_dir) + "/kest_vg_reserved_area";
        atexit(Cleanup);
    }
    Write(data, size);
    char out[64];
    KLIBSZHASH *hash = KLIBCSzHashAlloc(4096);
    if (hash == nullptr) abort();
    if (KESTSpacePoolMetaEnum(g_dir, &hash) == 0) {
        for (uint32_t i = 0; i < hash->nBuckets; ++i)
            if (hash->slots[i].szKey != nullptr && strlen(hash->slots[i].szKey) > SPACE_POOL_META_FIELD) abort();
    }
    KLIBCSzHashFree(hash);
    SPACE_POOL_META_PAIR byKey{"iscsi_1", nullptr}, byValue{nullptr, "LUN"};
    if (KESTSpacePoolMetaGet(g_dir, &byKey, out, sizeof out) == 1 && !memchr(out, '\0', sizeof out)) abort();
    if (KESTSpacePoolMetaGet(g_dir, &byValue, out, sizeof out) == 1 && !memchr(out, '\0', sizeof out)) abort();

    SPACE_POOL_META meta{};
    SPACE_POOL_META_OPS ops{};
    if (KESTSpacePoolMetaOpen(g_dir, O_RDWR, &meta, &ops) == 0) {
        uint32_t before = meta.header.count;
        int added = ops.PoolMetaAdd(&meta, "iscsi_fz", "LUN-FZ");
        if (added == 0 && meta.header.count != before + 1) abort();
        if (added == 0 && ops.PoolMetaGetByKey(&meta, "iscsi_fz", out, sizeof out) != 1) abort();
        ops.PoolMetaSet(&meta, "iscsi_fz", "LUN-FZ2");
        int deleted = ops.PoolMetaDelete(&meta, "iscsi_fz");
        if (added == 0 && deleted != 1) abort();
        KESTSpacePoolMetaClose(&meta);
    }
    return 0;
}
