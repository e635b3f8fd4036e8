#include <cstdio>
#include <cstring>
#include <glob.h>
#include <unistd.h>

#include "system/system_step.h"

int UpdateRemovePackageRcScripts(void)
{
    char szPattern[4096];
    snprintf(szPattern, sizeof szPattern, "%s/*.sh", "/usr/local/etc/rc.d");
    glob_t g{};
    // A read error ends the listing; what was listed by then is handled.
    glob(szPattern, GLOB_ERR, nullptr, &g);
    if (g.gl_pathc == 0) {
        globfree(&g);
        return -1;
    }
    for (size_t i = 0; i < g.gl_pathc; ++i) {
        const char *script = g.gl_pathv[i];
        const char *base = strrchr(script, '/');
        base = base != nullptr ? base + 1 : script;
        // The package's folder: the script's name without ".sh".
        char szPackage[4096];
        int n = snprintf(szPackage, sizeof szPackage, "%s/%.*s", "/var/packages", int(strlen(base) - 3), base);
        if (n > 0 && size_t(n) < sizeof szPackage && access(szPackage, F_OK) == 0)
            unlink(script);
    }
    globfree(&g);
    return 0;
}
