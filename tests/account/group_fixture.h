// Group files of a small appliance beside the user fixture's account files,
// and the group database's tree paths.
#pragma once
#include <sys/time.h>
#include <unistd.h>

#include <ctime>
#include <string>

#include "harness.h"
#include "kest/group.h"
#include "kest/share.h"
#include "user_fixture.h"

namespace groupfix {

inline const char *const kSuffixes[3] = {".name.2668", ".id.2668", ".desc.2668"};

inline std::string Tree(int i) { return std::string(SZ_GROUP_DB_BASE) + kSuffixes[i]; }

struct Files {
    std::string group = "#$_@GID__INDEX@_$65540$\n"
                        "root:x:0:root\n"
                        "users:x:100:\n"
                        "administrators:x:101:admin,Alice,nobody,ghost\n"
                        "staff:x:65536:alice,admin\n"
                        "crew:x:65540:\n";
    std::string desc = "staff:Team\ncrew:The crew\n";
    bool descMissing = false;
};

// The user fixture's account files and the group files; every tree removed,
// so that files rewritten within one second are still read.
inline void WriteFiles(const Files &f = Files(), const userfix::Files &u = userfix::Files())
{
    userfix::WriteFiles(u);
    for (int i = 0; i < 3; ++i) unlink(Tree(i).c_str());
    for (int i = 0; i < 6; ++i) unlink(userfix::Tree(i).c_str());
    harness::WriteFile(SZF_GROUP, f.group, 0644);
    unlink(SZF_GROUP_DESC);
    if (!f.descMissing) harness::WriteFile(SZF_GROUP_DESC, f.desc, 0644);
}

struct DbCloser {
    KESTGROUPDB *db;
    ~DbCloser() { KESTGroupDBClose(db); }
};

inline uint32_t CurrentGid(KESTGROUPDB *db, bool *found = nullptr)
{
    char *v = nullptr;
    size_t cb = 0;
    uint32_t g = 0;
    bool ok = KLIBCBdbGet(db->pGRPGID, "#CURRENT_GID", 12, &v, &cb) == 0 && cb == 4;
    if (ok) std::memcpy(&g, v, 4);
    KLIBCBdbFree(v);
    if (found) *found = ok;
    return g;
}

// The share store as a rename may find it: missing (as after every start),
// older than smb.conf (both rebuild it from smb.conf) or current.
struct ShareStoreState {
    const char *name;
    void (*make)();
};
inline const ShareStoreState kShareStoreStates[] = {
    {"missing", [] { unlink(SZF_SHARE_DB); }},
    {"older than smb.conf",
     [] {
         const struct timeval later[2] = {{time(nullptr) + 60, 0}, {time(nullptr) + 60, 0}};
         utimes(SZF_SMB_CONF, later);
     }},
    {"current", [] {}},
};

}  // namespace groupfix
