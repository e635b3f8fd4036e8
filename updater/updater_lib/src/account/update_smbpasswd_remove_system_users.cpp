#include <syslog.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <string_view>

#include "account/account_step.h"
#include "kest/err.h"
#include "kestcore/file_rewrite.h"
#include "kest/updt_account.h"
#include "step/step_log.h"

// Whether the line is a system account's (uid 1023 or below): after leading
// blanks not empty, no comment, and a number right after the first ':' that
// ends at a ':'.
static bool SmbpasswdSystemLine(std::string_view line, std::string *scratch)
{
    size_t i = line.find_first_not_of(" \t");
    if (i == std::string_view::npos || line[i] == '#' || line[i] == '\r' || line[i] == '\n') return false;
    size_t c = line.find(':', i);
    if (c == std::string_view::npos) return false;
    scratch->assign(line.substr(c + 1));
    const char *start = scratch->c_str();
    char *end = nullptr;
    errno = 0;
    long long uid = std::strtoll(start, &end, 10);
    if (end == start || *end != ':') return false;
    if ((uid == LLONG_MAX || uid == LLONG_MIN) && errno == ERANGE) return false;
    return uid <= 1023;
}

int UpdateSmbpasswdRemoveSystemUsers(void)
{
    static const char kSmbpasswd[] = "/usr/kest/etc/private/smbpasswd";
    if (updtacct::DumpsSettled() != 0) return -1;
    // Owner and mode of the file are kept: a private file stays private.
    kfile::FileRewrite rw;
    if (rw.Open(kSmbpasswd, true) != 0) {
        UPDT_STEP_ERR("Failed to open %s (%m)", kSmbpasswd);
        return -1;
    }
    if (rw.Begin() != 0) {
        UPDT_STEP_ERR("mkstemp tmpfile failed, %m");
        return -1;
    }
    kfile::LineReader in(rw.Source());
    std::string_view line;
    std::string scratch;
    bool ok = true, dropped = false;
    try {
        while (ok && in.Next(&line)) {
            if (SmbpasswdSystemLine(line, &scratch)) {
                dropped = true;
                continue;
            }
            if (!kfile::Put(rw.Out(), line)) {
                // The user's name only: the rest of the line is its password hashes.
                const std::string_view user = line.substr(0, line.find_first_of(":\n"));
                UPDT_STEP_ERR("fputs failed (%m) %.*s", int(user.size()), user.data());
                ok = false;
            }
        }
    } catch (...) {
        ok = false;
    }
    if (in.Failed()) UPDT_STEP_ERR("read smbpasswd failed (%m) %d", -1);
    uint32_t e = rw.Finish(in, ok, ERR_READ_FAILED, dropped);
    if (e == ERR_NOT_FOUND) return 0; // nothing to drop: the file stays as it is
    if (e != 0) {
        UPDT_STEP_ERR("write [%s] failed (%m) %d", kSmbpasswd, -1);
        return -1;
    }
    return updtacct::UserDbRebuild(__LINE__);
}
