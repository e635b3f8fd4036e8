// Helpers shared by the group-database sources: the three trees and their
// files, opening the trees of a base path, the domain and LDAP list builds,
// the packed-record split and the index line of /etc/group.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "account_internal.h"
#include "kest/bdb.h"
#include "kest/err.h"
#include "kest/win.h"
#include "account_nss.h"
#include "kest/group.h"
#include <vector>

namespace kgroup {

struct Tree {
    const char *suffix;
    KLIBBDB *KESTGROUPDB::*slot;
    bool dup;  // duplicate keys (the id tree)
};
// In the order of opening.
inline constexpr Tree kTrees[3] = {
    {".name.2668", &KESTGROUPDB::pGRPName, false},
    {".id.2668", &KESTGROUPDB::pGRPGID, true},
    {".desc.2668", &KESTGROUPDB::pGRPDesc, false},
};
// The order of renames and of the deprecation marks: name, desc, id.
inline constexpr int kRenameOrder[3] = {0, 2, 1};

inline constexpr const char *kIndexTag = "_@GID__INDEX@_";
inline constexpr uint32_t kGidFirst = 65536, kGidLast = 95536;

// The group database for the shared tree code (account_trees.h): readable by
// all, written by root only (the name tree decides who is an administrator).
struct Kind {
    using DB = KESTGROUPDB;
    static constexpr const Tree (&kTrees)[3] = kgroup::kTrees;
    static constexpr const int (&kRenameOrder)[3] = kgroup::kRenameOrder;
    static constexpr const char *kLiveBase = SZ_GROUP_DB_BASE;
    static constexpr mode_t kMode = 0644;
    static constexpr unsigned kForbidden = 022;
    static constexpr const char *kNotReady = "group db is still not ready after rebuild";
    static int Build(DB *pDb) { return KESTGroupDBBuild(pDb); }
    static int Rebuild() { return KESTGroupDBRebuild(); }
    static constexpr const char *kWhat = "group";
    static constexpr int kUGKind = WIN_DOMAIN_UG_GROUP;
    static constexpr const char *kDomainList = SZF_WIN_DOMAIN_GROUP;
    static KLIBBDB *NameTree(DB *pDb) { return pDb->pGRPName; }
    static int CheckAndRebuild(DB **ppDb) { return KESTGroupDBCheckAndRebuild(ppDb); }
};

// A database with all three trees open; else ERR_BAD_PARAMETERS.
bool AllOpen(const KESTGROUPDB *pDb);

// Name-tree records of the groups of a domain or LDAP list file. 0 (*pCount
// groups added, the list's sync time stamped) or -1; fLdap picks the log texts.
int ListGroupsBuild(KLIBBDB *pName, const char *szList, bool fLdap, int *pCount);
int GroupDBDomainBuild(KLIBBDB *pName);
int GroupDBLDAPBuild(KLIBBDB *pName);

// A packed record "name:passwd:id:members" cut into its four fields; false
// (ERR_BAD_FORMAT) unless it has exactly four.
bool RecordSplit(std::string_view rec, std::string_view f[4]);

// An /etc/group line (line end cut): its name, id text and the prefix
// "name:passwd:id:" up to and with the third ':'. False (skip) when it has
// fewer than three ':'.
bool GroupLineSplit(std::string_view line, std::string_view *name, std::string_view *idText,
                    std::string_view *head);

// The number of an index line "#$_@GID__INDEX@_$n$" (the text from the first
// '#' on); *pfEnded when '$' follows the number. False when the line carries
// no such number.
bool GidIndexParse(std::string_view line, long *n, bool *pfEnded);

// The dump's temporary files and their targets, in the order of the renames.
inline constexpr const char *kTempFiles[2][2] = {{SZF_GROUP_TMP, SZF_GROUP}, {SZF_GROUP_DESC_TMP, SZF_GROUP_DESC}};
inline constexpr kacct::DumpPair kDumpPairs[2] = {{SZF_GROUP_TMP, SZF_GROUP}, {SZF_GROUP_DESC_TMP, SZF_GROUP_DESC}};
// Present while a dump renames its two sealed files into place, recording
// what it settles (kacct::DumpMarkWrite).
inline constexpr const char *kDumpCommit = "/etc/group.dump.commit";
// Settles a killed dump (kacct::DumpMarkSettle); temporaries without a mark
// were never sealed whole and go. False when a rename failed.
bool DumpFinish();

inline constexpr const char *kAdminCache = SZF_ADMIN_CACHE;

// Whether a walk with the local bit leaves the local group out: ids up to
// 65535 (not -1) but "users", "administrators" (any case) and 102.
bool HiddenSystemGroup(std::string_view name, uint32_t gid);

// 'admin users': entries cut at ',' (empty ones kept, no trimming); '@'
// entries (the '@' dropped) are groups, the others users.
void AdminUsersSplit(std::string_view value, std::vector<std::string> *groups, std::vector<std::string> *users);
// A cache value "0,<seconds>" or "1,<seconds>": true with the answer when the
// time is not after now and at most 3600 s before it.
bool AdminCacheParse(std::string_view value, long long now, int *pAnswer);
// The local administrators as KESTGroupIsAdminGroupMember judges them, read
// once for many names: IsAdmin(name) 1, 0 or -1 for a local name.
class LocalAdmins {
public:
    LocalAdmins() = default;
    LocalAdmins(const LocalAdmins &) = delete;
    LocalAdmins &operator=(const LocalAdmins &) = delete;
    ~LocalAdmins();
    int IsAdmin(const char *szUser);

private:
    int read_ = 0;  // 0 not yet, 1 the members read, -1 failed
    KLIBSZLIST *members_ = nullptr;  // NULL once read: administrators is not 101
};

// The ids of the user's groups from the name service (primary group first as
// getgrouplist gives them). 0, or -1.
int UserGroupIds(const char *szName, std::vector<uint32_t> *pIds);
// The result of a name-service group query (found 1, 0, -1) into the optional
// outputs; 1 or -1 (ERR_GROUP_NOT_FOUND).
int InfoFill(int found, const kacct::NssGroup &g, char *szPasswd, int cbPasswd, KLIBSZLIST **ppMembers);
// The hash arguments of the group-hash walks (logged when missing).
bool HashArgOk(KLIBSZHASH **ppshlist);

// Marks the database stale after a failed change: "#KEST@SYNC@TIME" 0 in the
// name tree, so the next open rebuilds it from the files (a failure logged).
// The error record is kept.
void MarkStale(KESTGROUPDB *pDb);

// Whether a share-list entry is '@' and the group name (UTF-8, any case).
bool GroupEntry(std::string_view entry, const char *szName);
// The comma-separated list with every GroupEntry of szOld replaced by '@' and
// szNew, or dropped when szNew is NULL; other entries (empty ones too) stay in
// order. True when an entry matched.
bool GroupEntriesReplace(std::string_view list, const char *szOld, const char *szNew, std::string *out);

// The "%016u" key of an id (17 bytes with the NUL).
struct IdKey {
    char text[24];
    explicit IdKey(uint32_t gid);
};

#ifdef KLIB_SRC
// Runs fn(db) on the group database opened under the pw and gr locks shared
// (0x35, 5 s), released (0x30) on every path; ERR_LOCK_FAILED,
// ERR_OPEN_FAILED, ERR_UNLOCK_FAILED. (Library sources only.)
template <class F>
int WithGroupDb(F fn);
#endif

} // namespace kgroup

#ifdef KLIB_SRC
#include "kest/file_lock.h"
template <class F>
int kgroup::WithGroupDb(F fn)
{
    if (KLIBCFileLock(0x35, 5) != 0) {
        KLIB_ERR(ERR_LOCK_FAILED);
        return -1;
    }
    struct Unlock {
        int *r;
        ~Unlock()
        {
            if (KLIBCFileUnlock(0x30) != 0) {
                KLIB_ERR(ERR_UNLOCK_FAILED);
                *r = -1;
            }
        }
    };
    int r = -1;
    {
        Unlock unlock{&r};
        KESTGROUPDB *db = KESTGroupDBOpen();
        if (db == nullptr) {
            KLIB_ERR(ERR_OPEN_FAILED);
            return -1;
        }
        struct Close {
            KESTGROUPDB *db;
            ~Close() { KESTGroupDBClose(db); }
        } close{db};
        r = fn(db);
    }
    return r;
}
#endif
