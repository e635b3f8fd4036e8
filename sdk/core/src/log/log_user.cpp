#include <pwd.h>

#include <cstdio>

#include "kest/user.h"
#include "kestcore/log_user.h"

// Present when the program links the accounts library (it asks the linker to
// keep both), absent in programs without it.
#pragma weak KESTUserGetByUid
#pragma weak KESTUserFree

bool klog::EventUserName(uid_t uid, char *szName, size_t cbName)
{
    if (szName == nullptr || cbName == 0) return false;
    szName[0] = '\0';
    // uid 0 never through the database: the build runs as root and logs, and a
    // lookup there would start a rebuild inside the rebuild.
    if (uid != 0 && KESTUserGetByUid != nullptr && KESTUserFree != nullptr) {
        KESTUSER *u = nullptr;
        bool found = KESTUserGetByUid(uint32_t(uid), &u) == 0 && u != nullptr;
        if (found) std::snprintf(szName, cbName, "%s", u->szName);
        KESTUserFree(u);
        if (found) return true;
    }
    struct passwd pw, *found = nullptr;
    char buf[4096];
    if (getpwuid_r(uid, &pw, buf, sizeof buf, &found) != 0 || found == nullptr) return false;
    std::snprintf(szName, cbName, "%s", pw.pw_name);
    return true;
}
