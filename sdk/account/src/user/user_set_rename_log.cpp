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

bool kuserset::RenameLogAdd(const std::vector<RenameLine> &lines)
{
    for (const RenameLine &l : lines)
        if (uint32_t e = krename::Add({std::string(krename::kUser), l.oldKey, l.uid})) {
            syslog(LOG_ERR, "%s:%d rename log write of %s failed. kesterr=0x%04X", KLIB_SRC, __LINE__,
                   l.oldKey.c_str(), e);
            KLIB_ERR(e);
            return false;
        }
    return true;
}

void kuserset::RenameDone(const RenameLine &line)
{
    // A line that cannot go is replayed by the next batch: every place already holds the new name.
    if (uint32_t e = krename::Remove({{std::string(krename::kUser), line.oldKey, line.uid}}))
        syslog(LOG_ERR, "%s:%d rename log line of %s stays. kesterr=0x%04X", KLIB_SRC, __LINE__, line.oldKey.c_str(), e);
}

void kuserset::RenameReplay(KESTUSERDB *pDb)
{
    std::vector<krename::Entry> entries;
    if (uint32_t e = krename::Pending(krename::kUser, &entries)) {
        syslog(LOG_ERR, "%s:%d rename log cannot be read. kesterr=0x%04X", KLIB_SRC, __LINE__, e);
        return;
    }
    if (entries.empty()) return;
    std::vector<RenameLine> lines, done;
    for (const krename::Entry &en : entries) lines.push_back({en.oldKey, en.id});
    RenameReplayLines(pDb, lines, &done);
    std::vector<krename::Entry> gone;
    for (const RenameLine &d : done) gone.push_back({std::string(krename::kUser), d.oldKey, d.uid});
    if (!gone.empty())
        if (uint32_t e = krename::Remove(gone))
            syslog(LOG_ERR, "%s:%d rename log lines stay. kesterr=0x%04X", KLIB_SRC, __LINE__, e);
}
