// Damaged record-store files: a valid store (leaves, internal pages, big keys
// and values on overflow chains; in this host's byte order or the other) with
// the input's byte edits, then opened, walked both ways, read, written and
// closed through the library. No crash, no loop, no sanitizer report. The
// files live under a private mkdtemp folder (in memory where /dev/shm is).
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../sdk/core/src/bdb_internal.h"
#include "kest/bdb.h"
#include "kest/byteorder.h"

namespace {

std::string g_dir, g_path;
std::vector<std::string> g_stores;  // the valid stores' bytes
constexpr int kRecords = 200;

std::string KeyOf(int i)
{
    std::string k = "user" + std::to_string(1000 + i);
    if (0 == i % 67)
        k += std::string(2500, 'k');  // big keys, promoted to internal pages too
    k.push_back('\0');
    return k;
}

std::string ValueOf(int i) { return std::string(0 == i % 30 ? 4500 + i : 30 + i % 17, char('a' + i % 26)); }

std::string ReadWhole(const std::string &path)
{
    std::string out;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        abort();
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    fclose(f);
    return out;
}

void WriteWhole(const std::string &path, const std::string &bytes)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()))
        abort();
    close(fd);
}

void Cleanup()
{
    unlink(g_path.c_str());
    unlink((g_path + ".bad").c_str());
    rmdir(g_dir.c_str());
}

// The walk a reader of the store makes: every record forward and backward.
void Walk(KLIBBDB *p, unsigned first, unsigned step)
{
    char *pKey = nullptr, *pVal = nullptr;
    size_t cbKey = 0, cbVal = 0;
    KLIBCBdbCursorSetType(p, first);
    for (int i = 0; i < 4 * kRecords && 0 == KLIBCBdbCursorGet(p, 0, &pKey, &cbKey, &pVal, &cbVal); ++i)
        KLIBCBdbCursorSetType(p, step);
    KLIBCBdbFree(pKey);
    KLIBCBdbFree(pVal);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setlogmask(LOG_UPTO(LOG_EMERG));  // the library's complaints are expected here
    char shm[] = "/dev/shm/fuzz_bdb_store.XXXXXX", tmp[] = "/tmp/fuzz_bdb_store.XXXXXX";
    const char *dir = mkdtemp(shm);
    if (!dir)
        dir = mkdtemp(tmp);
    if (!dir)
        abort();
    g_dir = dir;
    g_path = g_dir + "/store.db";
    atexit(Cleanup);

    // Through the library (this host's order), then raw in the other order.
    KLIBBDB *p = KLIBCBdbOpen(g_path.c_str(), O_RDWR | O_CREAT, 0);
    if (!p)
        abort();
    for (int i = 0; i < kRecords; ++i) {
        std::string k = KeyOf(i), v = ValueOf(i);
        if (0 != KLIBCBdbSet(p, k.data(), k.size(), v.data(), v.size()))
            abort();
    }
    KLIBCBdbClose(p);
    g_stores.push_back(ReadWhole(g_path));
    unlink(g_path.c_str());
    BTREEINFO info = {};
    info.lorder = 0x00 == uint8_t(g_stores[0][0]) ? 1234 : 4321;
    DB *raw = dbopen(g_path.c_str(), O_RDWR | O_CREAT, 0600, DB_BTREE, &info);
    if (!raw)
        abort();
    for (int i = 0; i < kRecords; ++i) {
        std::string k = KeyOf(i), v = ValueOf(i);
        DBT key = {k.data(), k.size()}, val = {v.data(), v.size()};
        if (0 != raw->put(raw, &key, &val, 0))
            abort();
    }
    raw->close(raw);
    g_stores.push_back(ReadWhole(g_path));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // Byte 0: which store, and whether to cut it; then 4-byte edits. An edit
    // with the top bit set lands in a page's header and first slots.
    std::string bytes = g_stores[data[0] & 1];
    const uint8_t *meta = reinterpret_cast<const uint8_t *>(bytes.data());
    const size_t pageSize = 0x00 == meta[0] ? load_be32(meta + 8) : load_le32(meta + 8);
    const size_t nPages = bytes.size() / pageSize;
    size_t i = 1;
    for (; i + 4 <= size; i += 4) {
        size_t off;
        if (data[i] & 0x80)
            off = (data[i + 1] % nPages) * pageSize + data[i + 2] % 64;
        else
            off = ((size_t(data[i]) << 16) | (size_t(data[i + 1]) << 8) | data[i + 2]) % bytes.size();
        bytes[off] = char(data[i + 3]);
    }
    if (data[0] & 2)
        bytes.resize(size > 1 ? (size_t(data[size - 1]) << 10 | data[size / 2]) % bytes.size() : 0);
    WriteWhole(g_path, bytes);

    KLIBBDB *p = KLIBCBdbOpen(g_path.c_str(), O_RDWR, data[0] & 4 ? KLIBBDB_TYPE_DUP : 0);
    if (!p) {
        unlink((g_path + ".bad").c_str());
        return 0;
    }
    Walk(p, KLIBBDB_CURSOR_FIRST, KLIBBDB_CURSOR_NEXT);
    Walk(p, KLIBBDB_CURSOR_LAST, KLIBBDB_CURSOR_PREV);
    char *pVal = nullptr;
    size_t cbVal = 0;
    for (int r = 0; r < kRecords; r += 11) {
        std::string k = KeyOf(r);
        KLIBCBdbGet(p, k.data(), k.size(), &pVal, &cbVal);
    }
    KLIBCBdbFree(pVal);
    std::string k = KeyOf(30), v(6000, 'n');
    KLIBCBdbSet(p, k.data(), k.size(), v.data(), v.size());
    KLIBCBdbDelete(p, KeyOf(1).data(), KeyOf(1).size());
    KLIBCBdbClose(p);
    return 0;
}
