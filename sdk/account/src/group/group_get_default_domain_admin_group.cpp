/*
 * Builds a value of two '@' group entries, joined by a comma, that name a domain's administrator
 * groups. While winbindd's pid file exists as a regular file, FromDomain looks the names up by
 * SID. Otherwise they are put together from the workgroup and fixed English names. Both paths
 * check the size before they write, so a failed call leaves szValue as it was.
 */
#include <sys/stat.h>
#include <syslog.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "kestcore/text_control.h"
#include "kest/err.h"
#include "kest/group.h"
#include "kest/win.h"

namespace {

constexpr const char *kWinbindPid = "/var/run/winbindd.pid";

// A name that would split into two entries of 'admin users', or add a line.
bool AdminNameOk(std::string_view name)
{
    return name.find(',') == std::string_view::npos && !ktext::HasControl(name);
}

// The names of the domain's administrator groups (RIDs 512 and 519).
int FromDomain(char *szValue, int cbValue)
{
    char sid[256] = "";
    int r = KESTDomainSidGet(sid, sizeof sid);
    // Success is 1 here, not 0. A result of 0 gets its error code in this function, while other
    // results keep the one already set.
    if (r != 1) {
        if (r == 0) KLIB_ERR(ERR_DOMAIN_SID);
        syslog(LOG_DEBUG, "%s:%d Fail to get domain sid[0x%04X %s:%d]", KLIB_SRC, __LINE__, KLIBCErrGet(),
               KLIBCErrGetFile(), KLIBCErrGetLine());
        return -1;
    }
    char names[2][515];
    const char *rids[2] = {"512", "519"};
    for (int i = 0; i < 2; ++i) {
        char ridSid[300];
        // The RID goes after the domain's SID. The longest case, 255 characters, "-512" and the
        // NUL, takes 260 of the 300 bytes.
        std::snprintf(ridSid, sizeof ridSid, "%s-%s", sid, rids[i]);
        if (KESTDomainNameGetBySid(ridSid, names[i], sizeof names[i]) != 0) {
            syslog(LOG_DEBUG, "%s:%d KESTDomainNameGetBySid(%s) fail", KLIB_SRC, __LINE__, ridSid);
            return -1;
        }
        if (!AdminNameOk(names[i])) {
            KLIB_ERR(ERR_BAD_FORMAT);
            return -1;
        }
    }
    // The 4 counts two '@', the comma and the NUL: names of 5 and 6 characters need 15 bytes.
    if (std::strlen(names[0]) + std::strlen(names[1]) + 4 > size_t(cbValue)) {
        KLIB_ERR(ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    std::snprintf(szValue, size_t(cbValue), "@%s,@%s", names[0], names[1]);
    return 0;
}

} // namespace

int KESTGroupGetDefaultDomainAdminGroup(const char *szWorkgroup, char *szValue, int cbValue)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szWorkgroup) || !KLIB_ARG_OK(KLIB_NULL != szValue) || !KLIB_ARG_OK(0 < cbValue))
        return -1;
    struct stat st;
    if (stat(kWinbindPid, &st) == 0 && S_ISREG(st.st_mode)) return FromDomain(szValue, cbValue);
    // The domain's name service is not running: the groups by their usual names.
    if ((std::strlen(szWorkgroup) + 18) * 2 > size_t(cbValue)) {
        KLIB_ERR(ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    std::snprintf(szValue, size_t(cbValue), "@%s\\%s,@%s\\%s", szWorkgroup, "Enterprise Admins", szWorkgroup,
                  "Domain Admins");
    return 0;
}
