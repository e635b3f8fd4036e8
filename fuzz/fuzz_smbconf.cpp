// Arbitrary bytes as smb.conf through the share-database build, into a store
// in a private temporary folder, then a full cursor walk over what was stored.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "kest/bdb.h"
#include "kest/err.h"
#include "kest/share.h"

namespace {

std::string g_dir;

void Setup()
{
    char shm[] = "/dev/shm/fuzz_smbconfXXXXXX";
    char tmp[] = "/tmp/fuzz_smbconfXXXXXX";
    const char *dir = mkdtemp(shm);
    if (!dir) dir = mkdtemp(tmp);
    if (!dir) abort();
    g_dir = dir;
    std::atexit([] {
        unlink((g_dir + "/store.db").c_str());
        rmdir(g_dir.c_str());
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (g_dir.empty()) Setup();
    const std::string store = g_dir + "/store.db";
    unlink(store.c_str());
    KLIBBDB *pBdb = KLIBCBdbOpen(store.c_str(), O_RDWR | O_CREAT, 0);
    if (pBdb == nullptr) abort();
    FILE *fp = fmemopen(const_cast<uint8_t *>(data), size, "r");
    if (fp == nullptr) {
        KLIBCBdbClose(pBdb);
        return 0;
    }
    KESTSHAREDB db{pBdb};
    KESTShareDBBuild(fp, &db);
    fclose(fp);
    KESTSHARE *pShare = nullptr;
    // Every stored record is well formed: a walk reaches the end.
    while (KESTShareDBCursorGet(&db, &pShare) == 0) {
        if (pShare->szPath[0] != '/') abort();
    }
    if (KLIBCErrGet() != ERR_DB_END) abort();
    KESTShareFree(pShare);
    KLIBCBdbClose(pBdb);
    return 0;
}
