#include <strings.h>
#include <syslog.h>

#include <string>
#include <string_view>
#include <vector>

#include "kest/conf.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/netbkp.h"
#include "kest/plat_time.h"
#include "kest/service_script.h"
#include "kestcore/file_lines.h"
#include "kestcore/proc_run.h"
#include "netbkp_internal.h"

namespace {

const char kPasswdFn[] = "KESTNetBackupSetServerPasswd";
const char kSecretsLine[] = "secrets file = /etc/rsyncd.secrets";

// 1 when a line that is no comment names the secrets file, 0 when none does,
// -1 when the file cannot be read.
int SecretsLinePresent()
{
    kfile::LineReader in;
    if (!in.Open(SZF_RSYNCD_CONF)) return -1;
    std::string_view line;
    while (in.Next(&line)) {
        size_t b = line.find_first_not_of(" \t");
        if (b != std::string_view::npos && line[b] != '#' && line.find(kSecretsLine) != std::string_view::npos)
            return 1;
    }
    return in.Failed() ? -1 : 0;
}

// Steps after the daemon was stopped: the "auth users" line, the secrets
// file line of the configuration, the secret itself.
int PasswdChange(const char *szOld, const char *szNew, const char *szSecret, int op)
{
    if (NetBackupSetAuthUser(szOld, szNew, op) != 0) return -1;
    int present = SecretsLinePresent();
    if (present < 0) {
        syslog(LOG_ERR, "%s %s(%d): KLIBCFileGetLine(szFile=[%s], szKey=[%s]) failed", KLIB_SRC, kPasswdFn, __LINE__,
               SZF_RSYNCD_CONF, kSecretsLine);
        KLIB_ERR(ERR_READ_FAILED);
        return -1;
    }
    if (present == 0 && KLIBCFileAddLine(SZF_RSYNCD_CONF, nullptr, kSecretsLine, KLIB_FILE_INSERT_AFTER) < 0) {
        syslog(LOG_ERR, "%s %s(%d): KLIBCFileAddLine(szFile=[%s], szLine=[%s]) failed", KLIB_SRC, kPasswdFn, __LINE__,
               SZF_RSYNCD_CONF, kSecretsLine);
        return -1;
    }
    if (op == KEST_NETBKP_DELETE) return NetBackupDelSecret(szOld) < 0 ? -1 : 0;
    // The secrets line replaces every line the name already has ("admin"
    // when "root" has one), and a rename's old lines too: a second line of
    // the name would keep the first secret in force. The daemon matches the
    // list and the secrets line by exact case: a name listed in another case
    // keeps the list's spelling in both.
    std::vector<std::string> users;
    if (!knetbkp::AuthUsersRead(&users)) {
        KLIB_ERR(ERR_READ_FAILED);
        return -1;
    }
    std::string spelling = szNew;
    int i = knetbkp::AuthUsersFind(users, szNew);
    if (i >= 0) spelling = users[size_t(i)].substr(0, users[size_t(i)].find(':'));
    const char *szOldLine = op == KEST_NETBKP_ADD ? nullptr : szOld;
    return NetBackupSetRsyncdSecrets(szOldLine, spelling.c_str(), szSecret) < 0 ? -1 : 0;
}

} // namespace

int KESTNetBackupSetServerPasswd(const char *szOldName, const char *szNewName, const char *szSecret, int op)
{
    if (op != KEST_NETBKP_DELETE && op >= KEST_NETBKP_ADD && szSecret == nullptr) {
        syslog(LOG_ERR, "%s %s(%d) : bad parameters", KLIB_SRC, kPasswdFn, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (!knetbkp::OperationArgsOk(kPasswdFn, szOldName, szNewName, op)) return -1;
    const char *szOld = knetbkp::StoredName(szOldName), *szNew = knetbkp::StoredName(szNewName);
    // Before any file changes: a secret the daemon cannot read back.
    if (op != KEST_NETBKP_DELETE && !knetbkp::SecretIsValid(szNew, szSecret)) return -1;

    char use[5] = "";
    bool stopped = false;
    if (KLIBCFileGetKeyValue(SZF_KEST_INFO, "use_rsyncd_conf", use, sizeof use, 0) > 0 &&
        strcasecmp(use, "yes") == 0) {
        if (kproc::RunScript(SZF_SCRIPT_RSYNCD, {"stop"}, nullptr) < 0)
            syslog(LOG_ERR, "%s %s(%d): failed to stop S84rsyncd.sh.", KLIB_SRC, kPasswdFn, __LINE__);
        stopped = true;
    }
    int result = PasswdChange(szOld, szNew, szSecret, op);
    // A stopped daemon is started again whatever the change gave: left
    // stopped, it ends every network backup.
    if (result == 0 || stopped) KPlatSleep(2);
    if (stopped && kproc::RunScript(SZF_SCRIPT_RSYNCD, {"start"}, nullptr) < 0)
        syslog(LOG_ERR, "%s:%d(%s): failed to start S84rsyncd.sh.", KLIB_SRC, __LINE__, kPasswdFn);
    return result;
}
