/*
 * Helpers that fill the record stores and track whether a batch of writes ended whole. MarkWriting
 * saves a store's stamp in g_kept and puts the writing stamp in its place, WriteDone notes
 * success, and WriteFinished hands the saved stamp back. They must run in that order on one
 * handle, since g_kept is keyed by the handle's address; g_keptMutex guards it.
 */
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>

#include <map>
#include <mutex>
#include <string>

#include "account_internal.h"
#include "kest/bdb.h"
#include "kest/err.h"
#include "kestcore/bdb_stamp.h"

// Returns 0 with the id parsed from the last key, 1 when the tree is empty, and -1 on a cursor
// error or a key that is not an id.
int kacct::LastIdGet(KLIBBDB *pTree, uint32_t *pId)
{
    if (KLIBCBdbCursorSetType(pTree, KLIBBDB_CURSOR_LAST) != 0) {
        KLIB_ERR(ERR_UNKNOWN);
        return -1;
    }
    char *k = nullptr, *v = nullptr;
    size_t ck = 0, cv = 0;
    if (KLIBCBdbCursorGet(pTree, 1, &k, &ck, &v, &cv) != 0) {
        KLIBCBdbFree(k);
        KLIBCBdbFree(v);
        if (KLIBCErrGet() == ERR_DB_END) return 1;
        KLIB_ERR(ERR_DB_GET);
        return -1;
    }
    bool ok = IdParse(std::string_view(k, ck), pId);
    KLIBCBdbFree(k);
    KLIBCBdbFree(v);
    return ok ? 0 : -1;
}

bool kacct::BuildPut(KLIBBDB *pTree, const void *key, size_t cbKey, const void *value, size_t cbValue)
{
    if (KLIBCBdbSet(pTree, key, cbKey, value, cbValue) == 0) return true;
    syslog(LOG_ERR, "%s:%d KLIBCBdbSet() failed! kesterr=0x%04X", KLIB_SRC, __LINE__, KLIBCErrGet());
    return false;
}

bool kacct::BuildUpper(std::string_view name, std::string *key, size_t cb)
{
    // UpperKey takes a C string, and a string_view need not end in NUL.
    std::string n(name);
    if (UpperKey(n.c_str(), key, cb)) return true;
    syslog(LOG_ERR, "%s:%d KLIBCUnicodeUTF8StrUpper failed [%s]", KLIB_SRC, __LINE__, n.c_str());
    return false;
}

bool kacct::MarkedStale(KLIBBDB *pName)
{
    char *stamp = nullptr;
    // Starts at 0, so a stamp that cannot be read counts as stale, the same as a stored 0.
    uint32_t t = 0;
    if (KLIBCBdbConfSyncTimeGet(pName, &stamp) == 0) std::memcpy(&t, stamp, 4);
    KLIBCBdbFree(stamp);
    if (t != 0) return false;
    KLIB_ERR(ERR_BAD_FORMAT);
    return true;
}

namespace {

struct Kept {
    std::string stamp;
    bool done = false;
};
std::mutex g_keptMutex;
std::map<const KLIBBDB *, Kept> g_kept;

} // namespace

bool kacct::MarkWriting(KLIBBDB *pName)
{
    char *stamp = nullptr;
    uint32_t t = 1;
    if (KLIBCBdbConfSyncTimeGet(pName, &stamp) == 0) std::memcpy(&t, stamp, 4);
    KLIBCBdbFree(stamp);
    // A 0 stamp is left standing, so these writes cannot make a stale store look current.
    if (t == 0) return true;
    std::lock_guard<std::mutex> hold(g_keptMutex);
    auto it = g_kept.find(pName);
    if (t == uint32_t(kStampWriting)) {
        // A further batch under the same marking: without a new WriteDone, WriteFinished returns
        // false.
        if (it != g_kept.end()) it->second.done = false;
        return true;
    }
    Kept k;
    if (kbdb::StampSave(pName, &k.stamp) != 0 || KLIBCBdbConfSyncTimeSet(pName, kStampWriting) != 0) return false;
    g_kept[pName] = std::move(k);
    return true;
}

void kacct::WriteDone(KLIBBDB *pName)
{
    std::lock_guard<std::mutex> hold(g_keptMutex);
    auto it = g_kept.find(pName);
    if (it != g_kept.end()) it->second.done = true;
}

bool kacct::WriteFinished(KLIBBDB *pTree, std::string *pSaved)
{
    std::lock_guard<std::mutex> hold(g_keptMutex);
    auto it = g_kept.find(pTree);
    if (it == g_kept.end()) return false;
    bool done = it->second.done;
    *pSaved = std::move(it->second.stamp);
    // The entry goes whatever the outcome, so a later store at the same address does not inherit
    // it.
    g_kept.erase(it);
    if (!done) return false;
    // Stamped since (a dump's new stamp, or 0 after a failed batch): that stands.
    char *stamp = nullptr;
    uint32_t t = 0;
    if (KLIBCBdbConfSyncTimeGet(pTree, &stamp) == 0) std::memcpy(&t, stamp, 4);
    KLIBCBdbFree(stamp);
    return t == uint32_t(kStampWriting);
}

void kacct::SyncDir(const char *szDir)
{
    int fd = open(szDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}
