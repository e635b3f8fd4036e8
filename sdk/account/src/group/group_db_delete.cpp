/*
 * Removes a local group from the id, name and description trees, and provides the mark that makes
 * a half-changed database count as stale. The name record is read first because it supplies the
 * gid, needed both for the reserved check and for the key of the id record. If the name or
 * description record cannot be deleted after the id record is gone, the database is marked stale.
 */
#include <syslog.h>

#include <string>

#include "account_internal.h"
#include "group_internal.h"
#include "kest/err.h"
#include "kest/group.h"
#include "kestcore/bdb_pair.h"

void kgroup::MarkStale(KESTGROUPDB *pDb)
{
    kacct::ErrKeep keep;
    // The mark is a sync time of 0 on the name tree alone; the dump tests that same tree before it
    // writes.
    if (pDb == nullptr || pDb->pGRPName == nullptr || KLIBCBdbConfSyncTimeSet(pDb->pGRPName, 0) != 0) {
        syslog(LOG_ERR, "%s:%d mark group db stale failed. kesterr=0x%04X", KLIB_SRC, __LINE__, KLIBCErrGet());
    }
}

// One delete; a missing record is no failure.
static bool GroupDeleteTolerant(int r)
{
    return r == 0 || KLIBCErrGet() == ERR_NOT_FOUND;
}

int KESTGroupDBDelete(KESTGROUPDB *pDb, const char *szKey, int cbKey)
{
    if (!kgroup::AllOpen(pDb) || szKey == nullptr || cbKey < 0) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // cbKey does not count a terminating NUL, but the stored keys include one, hence size() + 1 in
    // the calls below.
    const std::string key(szKey, size_t(cbKey));
    if (UserTypeByName(key.c_str()) != KEST_USER_TYPE_LOCAL) return -1;
    char *value = nullptr;
    size_t cb = 0;
    if (KLIBCBdbGet(pDb->pGRPName, key.c_str(), key.size() + 1, &value, &cb) != 0) {
        KLIBCBdbFree(value);
        KLIB_ERR(ERR_GROUP_NOT_FOUND);
        return -1;
    }
    KESTGROUP *g = nullptr;
    const std::string record(value, strnlen(value, cb));
    KLIBCBdbFree(value);
    if (KESTGroupDBUnpack(record.c_str(), &g) != 0) {
        syslog(LOG_ERR, "%s:%d KESTGroupDBUnpack failed. kesterr=0x%04X", KLIB_SRC, __LINE__, KLIBCErrGet());
        KESTGroupFree(g);
        return -1;
    }
    const uint32_t gid = g->gid;
    const std::string name = g->szName;
    KESTGroupFree(g);
    // Gids up to 65535 are refused except 102: 100 fails, 102 and 65536 go through. KESTGroupDBSet
    // relies on this error code to recognise a system group.
    if (gid <= 65535 && gid != 102) {
        KLIB_ERR(ERR_GROUP_RESERVED);
        return -1;
    }
    // The next dump drops the lines of the name, also those the database never held.
    if (!kacct::GoneNames::Add(pDb->pGRPName, name)) return -1;
    // Only this group's own id record: others may share the id.
    const kgroup::IdKey idKey(gid);
    if (!GroupDeleteTolerant(kbdb::DeletePair(pDb->pGRPGID, idKey.text, 17, key.c_str(), key.size() + 1)))
        return -1;
    if (!GroupDeleteTolerant(KLIBCBdbDelete(pDb->pGRPName, key.c_str(), key.size() + 1)) ||
        !GroupDeleteTolerant(KLIBCBdbDelete(pDb->pGRPDesc, key.c_str(), key.size() + 1))) {
        kgroup::MarkStale(pDb);
        return -1;
    }
    return 0;
}
