// The life of a database of record stores under /tmp, shared by the user and
// group databases: the check of a live tree file, opening the trees of a base
// (creating them at a temporary base), reopening a built database, clearing a
// temporary base, opening the live database, and opening a base with its
// build. A kind K names its record type and trees:
//   using DB = ...;  static constexpr kTrees[N] = {suffix, &DB::slot, dup};
//   kLiveBase, kMode (a created tree's mode), kForbidden (mode bits a live tree
//   must not have), kNotReady (the log text of a database still missing after
//   its rebuild), Build(DB*), Rebuild(), CheckAndRebuild(DB**), Close(DB*).
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "account_internal.h"
#include "kest/bdb.h"
#include "kest/err.h"
#include "kestcore/bdb_stamp.h"
#include "kestcore/tmp_dir.h"

namespace kacct {

// A tree file must be a regular file of root's with one link and none of the
// forbidden mode bits. 0 when it is (or is missing), 1 when it was something
// else and has been renamed aside (logged), -1 when it could not be.
int TreeCheck(const std::string &path, unsigned forbidden);
// The same for any file of ours in /tmp, with szLog ("%s:%d [%s] ...") logged
// when it is moved aside.
int OursOrAside(const std::string &path, unsigned forbidden, const char *szLog);

// Whether a live tree file asks for a rebuild: missing, not ours, or smaller
// than 8192 bytes (logged).
bool TreeWantsRebuild(const std::string &path, unsigned forbidden);

// 1 when a source file changed since the tree was stamped, 0 when not, -1. A
// missing optional file compares as time 0 (the build stamped it so).
int SourceChanged(const char *szFile, KLIBBDB *pTree, bool fOptional);

// Tree files are opened as the store opens a file in /tmp: no link followed,
// only a regular file of ours, reached through that very descriptor.
constexpr int kTreeOpen = O_RDWR | O_NOFOLLOW;

template <class K>
constexpr unsigned kTreeCount = unsigned(std::size(K::kTrees));

template <class K>
bool AllTreesOpen(const typename K::DB *pDb)
{
    bool ok = pDb != nullptr;
    for (const auto &t : K::kTrees) ok = ok && pDb->*t.slot != nullptr;
    if (!ok) KLIB_ERR(ERR_BAD_PARAMETERS);
    return ok;
}

template <class K>
void RemoveTrees(const char *szBase, unsigned mask)
{
    for (unsigned i = 0; i < kTreeCount<K>; ++i)
        if (mask & (1u << i)) unlink((std::string(szBase) + K::kTrees[i].suffix).c_str());
}

template <class K>
void CloseTrees(typename K::DB *pDb)
{
    if (pDb == nullptr) return;
    // A finished write's stamp goes back only once every other tree is on disk.
    KLIBBDB *marked = nullptr;
    std::string saved;
    for (const auto &t : K::kTrees) {
        if (pDb->*t.slot == nullptr) continue;
        if (marked == nullptr && WriteFinished(pDb->*t.slot, &saved))
            marked = pDb->*t.slot;
        else
            KLIBCBdbClose(pDb->*t.slot);
    }
    if (marked != nullptr) {
        kbdb::StampRestore(marked, saved);  // a failure leaves the mark: the next open rebuilds
        KLIBCBdbClose(marked);
    }
    std::free(pDb);
}

// One tree: 0 opened, 1 missing (live base) or created, -1.
template <class K>
int OpenTree(typename K::DB *pDb, unsigned i, const char *szBase, unsigned *pCreated)
{
    const auto &t = K::kTrees[i];
    KLIBBDB *&slot = pDb->*t.slot;
    const std::string path = std::string(szBase) + t.suffix;
    int check = TreeCheck(path, K::kForbidden);
    if (check < 0) return -1;
    const int type = t.dup ? KLIBBDB_TYPE_DUP : 0;
    // Never through a link, and only a file of ours: the names lie in /tmp.
    if (check == 0 && (slot = KLIBCBdbOpen(path.c_str(), kTreeOpen, type)) != nullptr) return 0;
    // There but not to be reached (no /proc, logged): no rebuild mends that.
    if (check == 0 && KLIBCErrGet() == ERR_SYSTEM) return -1;
    // The live database is never created empty: a rebuild fills it.
    if (std::strcmp(szBase, K::kLiveBase) == 0) return 1;
    // Never through a planted link, and with its mode before any byte.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, K::kMode);
    bool made = fd >= 0;
    if (made) {
        made = fchmod(fd, K::kMode) == 0;
        close(fd);
        if (made) *pCreated |= 1u << i;
        if (made) slot = KLIBCBdbOpen(path.c_str(), kTreeOpen, type);
    } else {
        KLIB_ERR(ERR_OPEN_FAILED);
    }
    if (slot == nullptr || KLIBCBdbDeprecatedSet(slot, 0) != 0) {
        syslog(LOG_ERR, "%s:%d KLIBCBdbOpen [%s] failed. kesterr=0x%04X", KLIB_SRC, __LINE__, path.c_str(),
               KLIBCErrGet());
        return -1;
    }
    return 1;
}

// Opens the trees of a base into a new database. At the live base a missing
// tree stays unopened; at any other base it is created (its bit set in
// *pCreated). 1 when a tree was missing or created, 0 when all opened, -1 (the
// created trees removed, *ppNew NULL).
template <class K>
int OpenTrees(const char *szBase, typename K::DB **ppNew, unsigned *pCreated)
{
    using DB = typename K::DB;
    *ppNew = nullptr;
    *pCreated = 0;
    auto *db = static_cast<DB *>(std::calloc(1, sizeof(DB)));
    if (db == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    bool any = false;
    for (unsigned i = 0; i < kTreeCount<K>; ++i) {
        int r = OpenTree<K>(db, i, szBase, pCreated);
        if (r < 0) {
            CloseTrees<K>(db);
            RemoveTrees<K>(szBase, *pCreated);
            *pCreated = 0;
            return -1;
        }
        any = any || r == 1;
    }
    *ppNew = db;
    return any ? 1 : 0;
}

// The live database: rebuilt when a tree is missing, checked otherwise.
template <class K>
typename K::DB *OpenLive()
{
    EuidRoot root;
    typename K::DB *db = nullptr;
    unsigned created = 0;
    int r = OpenTrees<K>(K::kLiveBase, &db, &created);
    if (r < 0) return nullptr;
    if (r == 0) {
        K::CheckAndRebuild(&db);
        return db;
    }
    CloseTrees<K>(db);
    K::Rebuild();
    r = OpenTrees<K>(K::kLiveBase, &db, &created);
    if (r < 0) return nullptr;
    if (r == 1) {
        syslog(LOG_ERR, "%s:%d %s", KLIB_SRC, __LINE__, K::kNotReady);
        CloseTrees<K>(db);
        return nullptr;
    }
    return db;
}

// Closes and opens again each tree of a freshly built database, so that the
// built contents are on disk.
template <class K>
bool ReopenTrees(typename K::DB *pDb, const char *szBase)
{
    for (const auto &t : K::kTrees) {
        KLIBBDB *&slot = pDb->*t.slot;
        KLIBCBdbClose(slot);
        const std::string path = std::string(szBase) + t.suffix;
        slot = KLIBCBdbOpen(path.c_str(), kTreeOpen, t.dup ? KLIBBDB_TYPE_DUP : 0);
        if (slot == nullptr) {
            syslog(LOG_ERR, "%s:%d KLIBCBdbOpen [%s] failed. kesterr=0x%04X", KLIB_SRC, __LINE__, path.c_str(),
                   KLIBCErrGet());
            return false;
        }
    }
    return true;
}

// Opens the trees of a base, building them when they were created. 1 built,
// 0 opened, -1: a failed build or reopen removes the new trees and leaves the
// caller's handle as it was, so a half-built database is never handed out or
// renamed into place.
template <class K>
int OpenFile(typename K::DB **ppDb, const char *szBase)
{
    if (ppDb == nullptr || szBase == nullptr || *szBase == '\0') {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    EuidRoot root;
    typename K::DB *db = nullptr;
    unsigned created = 0;
    int r = OpenTrees<K>(szBase, &db, &created);
    if (r < 0) return -1;
    if (r == 1 && created == 0) {
        // Trees missing at the live base: nothing to build into.
        CloseTrees<K>(db);
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    if (r == 1 && (K::Build(db) != 0 || !ReopenTrees<K>(db, szBase))) {
        ErrKeep keep;
        CloseTrees<K>(db);
        RemoveTrees<K>(szBase, created);
        return -1;
    }
    CloseTrees<K>(*ppDb);
    *ppDb = db;
    return r;
}

} // namespace kacct

namespace kacct {

// Builds a fresh database in a folder of its own ("<live base>.tmp.<pid>.XXXXXX")
// and renames its files over the live ones in K::kRenameOrder. 0, or -1 (the
// cause logged): the folder and what is left in it are removed.
template <class K>
int RebuildLive()
{
    EuidRoot root;
    // /tmp is everybody's: no name there that another user can take first.
    kfile::PrivateTmpDir dir;
    const std::string prefix = std::string(K::kLiveBase) + ".tmp";
    if (dir.Make(prefix.c_str()) != 0) {
        syslog(LOG_ERR, "%s:%d mkdtemp(%s.%d.XXXXXX) failed. errno=%d/%m", KLIB_SRC, __LINE__, prefix.c_str(),
               int(getpid()), errno);
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    const std::string base = dir.Path() + "/db";
    typename K::DB *db = nullptr;
    if (OpenFile<K>(&db, base.c_str()) < 0) {
        syslog(LOG_ERR, "%s:%d %s db build in %s failed. kesterr=[0x%04X %s:%d]", KLIB_SRC, __LINE__, K::kWhat,
               dir.Path().c_str(), KLIBCErrGet(), KLIBCErrGetFile(), KLIBCErrGetLine());
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    // The name tree is the record: the live one goes before the first rename
    // and the new one comes last, so that a rebuild killed between two
    // renames leaves no name tree, and the next open builds every tree again
    // (its check compares only some trees with their files).
    const std::string liveName = std::string(K::kLiveBase) + K::kTrees[0].suffix;
    if (unlink(liveName.c_str()) != 0 && errno != ENOENT) {
        syslog(LOG_ERR, "%s:%d unlink(%s) = (%d)/%m", KLIB_SRC, __LINE__, liveName.c_str(), errno);
        KLIB_ERR(errno == EACCES ? ERR_ACCESS_DENIED : ERR_RENAME_FAILED);
        CloseTrees<K>(db);
        return -1;
    }
    int order[kTreeCount<K>], n = 0;
    for (int i : K::kRenameOrder)
        if (i != 0) order[n++] = i;
    order[n] = 0;
    for (int i : order) {
        const std::string from = base + K::kTrees[i].suffix, to = std::string(K::kLiveBase) + K::kTrees[i].suffix;
        if (rename(from.c_str(), to.c_str()) != 0) {
            int err = errno;
            syslog(LOG_ERR, "%s:%d rename(%s, %s) = (%d)/%m", KLIB_SRC, __LINE__, from.c_str(), to.c_str(), err);
            KLIB_ERR(err == EACCES ? ERR_ACCESS_DENIED : ERR_RENAME_FAILED);
            CloseTrees<K>(db);
            return -1;
        }
    }
    CloseTrees<K>(db);
    return 0;
}

} // namespace kacct

#include "kest/win.h"
#include "win_internal.h"

namespace kacct {

// Fetches the domain list of the kind when stale (or forced) and rebuilds the
// database when the list changed since it was built in. 1 rebuilt, 0 nothing
// to do (or the old list kept), -1. K adds kWhat ("user", "group"), kUGKind,
// kDomainList and NameTree(DB*).
template <class K>
int DomainRebuild(int fForce)
{
    const char *list = K::kDomainList;
    // The join's background process needs the new list now: fetched here.
    if ((fForce || WINIFileIsOld(list)) && kwin::DomainUGFetch(K::kUGKind) != 0) {
        struct stat st;
        if (stat(list, &st) == 0 && st.st_size > 0) {
            syslog(LOG_ERR, "%s:%d KESTWinGetDomainUG(domain %s) failed, using old data", KLIB_SRC, __LINE__,
                   K::kWhat);
            return 0;
        }
        syslog(LOG_ERR, "%s:%d KESTWinGetDomainUG(domain %s) failed.", KLIB_SRC, __LINE__, K::kWhat);
        return -1;
    }
    struct stat st;
    if (stat(list, &st) != 0) {
        syslog(LOG_INFO, "%s:%d %s not ready, skip rebuilding domain %s db.", KLIB_SRC, __LINE__, list, K::kWhat);
        return 0;
    }
    if (!fForce) {
        typename K::DB *db = OpenLive<K>();
        if (db == nullptr) {
            KLIB_ERR(ERR_OPEN_FAILED);
            return -1;
        }
        int changed = KLIBCBdbFileIsChanged(K::NameTree(db), list, 0);
        CloseTrees<K>(db);
        if (changed < 0) {
            syslog(LOG_ERR, "%s:%d KLIBCBdbFileIsChanged [%s] failed", KLIB_SRC, __LINE__, list);
            return -1;
        }
        if (changed == 0) return 0;
    }
    if (K::Rebuild() != 0) {
        syslog(LOG_ERR, "%s:%d %s db rebuild failed, [0x%04X %s:%d]", KLIB_SRC, __LINE__, K::kWhat, KLIBCErrGet(),
               KLIBCErrGetFile(), KLIBCErrGetLine());
        return -1;
    }
    syslog(LOG_ERR, "%s:%d domain %s rebuild successful", KLIB_SRC, __LINE__, K::kWhat);
    return 1;
}

} // namespace kacct
