#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "kest/err.h"
#include "kest/file.h"
#include "kest/netbkp.h"
#include "kestcore/file_rewrite.h"
#include "net_internal.h"
#include "netbkp_internal.h"

namespace {

// The secrets file's owner and mode: the mail group holds exactly the
// network-backup accounts, whose rsync runs may read it.
const gid_t kSecretsGid = 25;
const mode_t kSecretsMode = 0640;
const char kSecretsFn[] = "NetBackupSetRsyncdSecrets";

// A missing file is made whole with its owner and mode, or not at all.
int SecretsCreate(const std::string &line)
{
    kfile::FileRewrite rw;
    uint32_t e = rw.BeginNew(SZF_RSYNCD_SECRETS, kSecretsMode, kSecretsGid);
    if (e != 0) {
        syslog(LOG_ERR, "%s %s(%d): fopen(%s, \"w\") failed! error_code[%d]=[%m]", KLIB_SRC, kSecretsFn, __LINE__,
               SZF_RSYNCD_SECRETS, errno);
    } else if (fprintf(rw.Out(), "%s\n", line.c_str()) < 0 || (e = rw.Commit()) != 0) {
        if (e == 0) e = ERR_WRITE_FAILED;
        syslog(LOG_ERR, "%s: %s(%d) - writing %s failed! error_code[%d]=[%m]", KLIB_SRC, kSecretsFn, __LINE__,
               SZF_RSYNCD_SECRETS, errno);
    }
    if (e != 0) {
        KLIB_ERR(e == ERR_EXISTS ? ERR_OPEN_FAILED : e);
        return -1;
    }
    return 0;
}

// Whether a secrets line is the name's: its part before the first ':', found
// as the list finds an entry (any case).
bool SecretLineOf(std::string_view line, const char *szName)
{
    size_t colon = line.find(':');
    return colon != std::string_view::npos && knetbkp::SameName(std::string(line.substr(0, colon)).c_str(), szName);
}

} // namespace

int NetBackupSetRsyncdSecrets(const char *szOldName, const char *szNewName, const char *szSecret)
{
    if (szNewName == nullptr || szSecret == nullptr) {
        syslog(LOG_ERR, "%s %s(%d) : bad argument", KLIB_SRC, kSecretsFn, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (!knetbkp::NameIsValid(szNewName) || (szOldName != nullptr && !knetbkp::NameIsValid(szOldName))) return -1;
    if (!knetbkp::SecretIsValid(szNewName, szSecret)) return -1;
    const std::string line = std::string(szNewName) + ":" + szSecret;
    struct stat st;
    if (lstat(SZF_RSYNCD_SECRETS, &st) != 0) {
        if (errno == ENOENT) return SecretsCreate(line);
        syslog(LOG_ERR, "%s %s(%d): stat(%s) failed! error_code[%d]=[%m]", KLIB_SRC, kSecretsFn, __LINE__,
               SZF_RSYNCD_SECRETS, errno);
        KLIB_ERR(ERR_STAT_FAILED);
        return -1;
    }
    // An existing file gets 0640 0:25 before its line is written, through a
    // descriptor that is not a link.
    if (!knet::FileNarrow(SZF_RSYNCD_SECRETS, kSecretsGid, kSecretsMode, true)) {
        syslog(LOG_ERR, "%s %s(%d): stat(%s) failed! error_code[%d]=[%m]", KLIB_SRC, kSecretsFn, __LINE__,
               SZF_RSYNCD_SECRETS, errno);
        KLIB_ERR(ERR_WRITE_FAILED);
        return -1;
    }
    // One rewrite: the first line of the old or the new name becomes the new
    // line and every other line of either goes. The daemon uses a name's first
    // line, so a second one would keep the earlier secret in force and the new
    // one useless; with neither name there, the line is added at the end.
    kfile::FileRewrite rw;
    if (uint32_t e = rw.Start(SZF_RSYNCD_SECRETS)) {
        syslog(LOG_ERR, "%s %s(%d):can not set %s's password", KLIB_SRC, kSecretsFn, __LINE__, szNewName);
        KLIB_ERR(e);
        return -1;
    }
    kfile::LineReader in(rw.Source());
    std::string_view cur;
    bool ok = true, written = false, newline = true;
    while (ok && in.Next(&cur)) {
        if (!SecretLineOf(cur, szNewName) && (szOldName == nullptr || !SecretLineOf(cur, szOldName))) {
            ok = kfile::Put(rw.Out(), cur);
            newline = cur.back() == '\n';
        } else if (!written) {
            ok = kfile::Put(rw.Out(), line) && kfile::Put(rw.Out(), "\n");
            written = newline = true;
        }
    }
    const bool added = !written;
    if (ok && !in.Failed() && added) ok = (newline || kfile::Put(rw.Out(), "\n")) && kfile::Put(rw.Out(), line + "\n");
    if (uint32_t e = rw.Finish(in, ok, ERR_READ_FAILED, true)) {
        syslog(LOG_ERR, added ? "%s %s(%d):can not add %s's password" : "%s %s(%d):can not set %s's password",
               KLIB_SRC, kSecretsFn, __LINE__, szNewName);
        KLIB_ERR(e);
        return -1;
    }
    return 0;
}
