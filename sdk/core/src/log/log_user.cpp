#include <pwd.h>

#include <atomic>
#include <cstdio>

#include "kestcore/log_user.h"

namespace {

std::atomic<klog::UserNameLookup> g_lookup{nullptr};

} // namespace

void klog::EventUserLookupSet(UserNameLookup fn)
{
    g_lookup.store(fn);
}

bool klog::EventUserName(uid_t uid, char *szName, size_t cbName)
{
    if (szName == nullptr || cbName == 0) return false;
    szName[0] = '\0';
    // uid 0 never through the database: the build runs as root and logs, and a
    // lookup there would start a rebuild inside the rebuild.
    const UserNameLookup lookup = g_lookup.load();
    if (uid != 0 && lookup != nullptr && lookup(uid, szName, cbName)) return true;
    szName[0] = '\0';
    struct passwd pw, *found = nullptr;
    char buf[4096];
    if (getpwuid_r(uid, &pw, buf, sizeof buf, &found) != 0 || found == nullptr) return false;
    std::snprintf(szName, cbName, "%s", pw.pw_name);
    return true;
}
