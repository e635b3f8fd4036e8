// Part of the batch user set: reports under its name.
#undef KLIB_SRC
#define KLIB_SRC "user_set"
#include <syslog.h>

#include <new>
#include <string>
#include <vector>

#include "account_rename_log.h"
#include "kest/err.h"
#include "user_set_internal.h"

int kuserset::RenamePending(const char *szKey)
{
    bool reserved = false;
    if (uint32_t e = krename::Reserved(krename::kUser, szKey, &reserved)) {
        // A log that cannot be read may hold the name.
        syslog(LOG_ERR, "%s:%d rename log cannot be read. kesterr=0x%04X", KLIB_SRC, __LINE__, e);
        KLIB_ERR(e);
        return -1;
    }
    return reserved ? 1 : 0;
}

bool kuserset::RenameLogAdd(const std::vector<krename::Entry> &lines)
{
    for (const krename::Entry &l : lines)
        if (uint32_t e = krename::Add(l)) {
            syslog(LOG_ERR, "%s:%d rename log write of %s failed. kesterr=0x%04X", KLIB_SRC, __LINE__,
                   l.oldKey.c_str(), e);
            KLIB_ERR(e);
            return false;
        }
    return true;
}

void kuserset::RenameDone(const std::vector<krename::Entry> &done)
{
    // Lines that cannot go are replayed by the next batch: every place already holds the new name.
    if (done.empty()) return;
    if (uint32_t e = krename::Remove(done))
        syslog(LOG_ERR, "%s:%d rename log lines stay. kesterr=0x%04X", KLIB_SRC, __LINE__, e);
}
