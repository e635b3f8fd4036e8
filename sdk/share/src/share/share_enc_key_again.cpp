// The key of a newly encrypted share stored again: the administrator's key
// store left the pass phrase itself in the key file (and its backup); once
// the share is encrypted they hold only what verifies it. Two steps, each
// whole, so that the share change record can tell which one a kill left.
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

#include "kest/err.h"
#include "kest/share.h"
#include "kest/unicode.h"
#include "kestcore/proc_run.h"
#include "share/share_enc_internal.h"

namespace {

int KeyAgainSync(const std::string &path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    const int rc = fd < 0 ? -1 : fsync(fd);
    if (fd >= 0) close(fd);
    if (rc == 0) return 0;
    KLIB_ERR(ERR_WRITE_FAILED);
    return -1;
}

// The backups of the share's key in the key folder (the names before their
// first '@' equal to the share's, ignoring case), but `keep`.
std::vector<std::string> KeyAgainBackups(const char *szName, const std::string &keep)
{
    std::vector<std::string> out;
    DIR *d = opendir(SZD_SHARE_ENC_KEY);
    if (d == nullptr) return out;
    while (dirent *e = readdir(d)) {
        const std::string entry = e->d_name;
        const size_t at = entry.find('@');
        if (at == 0 || at == std::string::npos) continue;
        const std::string path = std::string(SZD_SHARE_ENC_KEY) + "/" + entry;
        if (path != keep && KLIBCUnicodeUTF8StrCaseCmp(entry.substr(0, at).c_str(), szName) == 0)
            out.push_back(path);
    }
    closedir(d);
    return out;
}

} // namespace

int kshareenc::KeyAgainStage(const char *szName, std::string *pStaged)
{
    KESTSHAREENCCTX ctx{};
    if (szName == nullptr || std::strlen(szName) >= sizeof ctx.szName || !NameUsable(szName)) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    std::memcpy(ctx.szName, szName, std::strlen(szName) + 1);
    ctx.keyKind = KEST_SHARE_KEY_FROM_FILE;
    char szWrap[64], szCrypt[64];
    if (KeyVerify(&ctx) != 0 || EncPassphraseCrypt(ctx.szName, szWrap, sizeof szWrap) == nullptr ||
        EncPassphraseCrypt(ctx.szPassphrase, szCrypt, sizeof szCrypt) == nullptr) {
        std::memset(ctx.szPassphrase, 0, sizeof ctx.szPassphrase);
        return -1;
    }
    std::memset(ctx.szPassphrase, 0, sizeof ctx.szPassphrase);
    const std::string tmp = NewTempFile(SZD_SHARE_ENC_KEY);
    if (tmp.empty()) return -1;
    kproc::RunSpec job;
    job.szProg = kWrapTool;
    job.argv = {kWrapTool, tmp};
    job.stdinText = std::string(szCrypt) + "\n" + szWrap + "\n";
    if (kproc::RunCapture(job).status != 0 || RegularSize(tmp) <= 0 || KeyAgainSync(tmp) != 0) {
        syslog(LOG_ERR, "%s:%d wrap key failed.", KLIB_SRC, __LINE__);
        unlink(tmp.c_str());
        KLIB_ERR(ERR_ENCRYPTION_TOOL);
        return -1;
    }
    *pStaged = tmp;
    return 0;
}

int kshareenc::KeyAgainPlace(const char *szName, const std::string &staged)
{
    KESTSHAREENCCTX ctx{};
    if (szName == nullptr || std::strlen(szName) >= sizeof ctx.szName || !NameUsable(szName)) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    std::memcpy(ctx.szName, szName, std::strlen(szName) + 1);
    const std::string key = KeyFileOf(&ctx);
    struct stat st;
    // Gone, it was renamed into place by a run killed before its record
    // went, or taken away: the key stands as it is.
    if (lstat(staged.c_str(), &st) != 0)
        syslog(LOG_ERR, "%s:%d %s is gone: the key of share %s stands as it is", KLIB_SRC, __LINE__, staged.c_str(),
               szName);
    else if (SyncRename(staged, key) != 0)
        return -1;
    // The backup, when there is one, becomes a copy of the key; the older
    // ones go only once it stands.
    const std::vector<std::string> old = KeyAgainBackups(szName, "");
    if (old.empty()) return 0;
    const std::string backup = NewBackupName(szName);
    if (KeyCopy(key, backup) != 0) return -1;
    for (const std::string &b : KeyAgainBackups(szName, backup))
        if (unlink(b.c_str()) != 0) syslog(LOG_ERR, "%s:%d Failed to remove %s", KLIB_SRC, __LINE__, b.c_str());
    return 0;
}
