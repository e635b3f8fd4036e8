// Backup task files of arbitrary bytes, read as each of the three types with
// a fixed host stem: no crash, every string terminated, and the free-all
// releases everything (the fuzzer's leak check).
#include <initializer_list>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "../sdk/network/src/backup_internal.h"

// Writes each input to one temporary file, has kbkp::ConfRead parse it once per task type, and
// walks the listed strings of the returned records before KESTBackupConfFreeAll releases them. The
// type given to the reader also picks the struct for each untyped pointer and goes to the free
// call, so all three must agree. Touch rejects null, and its strlen reads up to the terminator,
// which lets a memory checker catch a missing one.
static void Touch(const char *s)
{
    if (s == nullptr || std::strlen(s) > (1u << 24)) abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static char path[] = "/tmp/fuzz_backup_conf.XXXXXX";
    static int fd = mkstemp(path);
    // The file is reused across calls, so it is emptied first; otherwise a 10-byte input after a
    // 50-byte one would keep 40 old bytes.
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
    for (int type : {KEST_BKP_TYPE_NET, KEST_BKP_TYPE_LOCAL, KEST_BKP_TYPE_S3}) {
        void **pp = nullptr;
        int n = kbkp::ConfRead(path, type, "nas_001132AABBCC", &pp);
        // With no records the array pointer must still be null, because this path skips the free
        // call.
        if (n <= 0) {
            if (pp != nullptr) abort();
            continue;
        }
        for (int i = 0; i < n; ++i) {
            if (type == KEST_BKP_TYPE_NET) {
                auto *c = static_cast<KESTNETBKPCONF *>(pp[i]);
                for (const char *s : {c->szName, c->szBkpServer, c->szBkpIp, c->szAuthUser, c->szServerPass,
                                      c->szLastBkpTime, c->szBkpModule, c->szServerPass2, c->szBkpFolders,
                                      c->szBkpApps, c->szServerPass2Plain, c->szLastBkpUser, c->szDestDirectory,
                                      c->szTaskId})
                    Touch(s);
            } else if (type == KEST_BKP_TYPE_S3) {
                auto *c = static_cast<KESTNETBKPS3CONF *>(pp[i]);
                for (const char *s : {c->szName, c->szAccessKey, c->szSecretKey, c->szLastBkpTime, c->szBucketName,
                                      c->szBkpFolders, c->szBkpApps, c->szDestDirectory, c->szTaskId})
                    Touch(s);
            } else {
                auto *c = static_cast<KESTLOCALBKPCONF *>(pp[i]);
                for (const char *s : {c->szName, c->szDestId, c->szDestShare, c->szBkpFolders, c->szBkpApps,
                                      c->szLastBkpTime, c->szLastBkpResult, c->szDestDirectory, c->szTaskId})
                    Touch(s);
            }
        }
        KESTBackupConfFreeAll(pp, n, type);
    }
    return 0;
}
