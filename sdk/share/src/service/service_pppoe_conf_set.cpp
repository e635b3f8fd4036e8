#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "kest/err.h"
#include "kest/file.h"
#include "kest/service.h"
#include "service_daemon.h"

static const char kPppoeConf[] = "/etc/ppp/pppoe.conf";
static const char kPapSecrets[] = "/etc/ppp/pap-secrets";
static const char kPapSecretsTmp[] = "/etc/ppp/pap-secrets.tmp";

// A field filled up to its end has no terminator: refused, never read past.
static bool FieldText(const char *field, size_t cb, std::string_view *out)
{
    size_t n = strnlen(field, cb);
    *out = std::string_view(field, n);
    return n < cb;
}

// An interface name, as the kernel allows them and a shell reads them unquoted.
static bool IfnameIsSafe(std::string_view name)
{
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '_' || c == '-' || c == ':'))
            return false;
    return true;
}

static int SetConfKey(const char *szKey, const char *szValue)
{
    if (KLIBCFileSetKeyValue(kPppoeConf, szKey, szValue, "%s=%s\n") >= 0) return 0;
    syslog(LOG_ERR, "%s (%d) Failed to edit %s", __func__, __LINE__, kPppoeConf);
    return -1;
}

// The secrets file is 0600 from its creation on, and never written through a
// link planted at the temporary name: the new file, synced, at the temporary
// name (one a killed call left goes first).
static int WriteSecretsTemp(const std::string &user, const std::string &quoted)
{
    if (unlink(kPapSecretsTmp) != 0 && errno != ENOENT) {
        syslog(LOG_ERR, "%s (%d) Failed to open tmp file to write PPPoE setting (%s)", __func__, __LINE__,
               strerror(errno));
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    int fd = open(kPapSecretsTmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    FILE *fp = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (fp == nullptr) {
        syslog(LOG_ERR, "%s (%d) Failed to open tmp file to write PPPoE setting (%s)", __func__, __LINE__,
               strerror(errno));
        if (fd >= 0) {
            close(fd);
            unlink(kPapSecretsTmp);
        }
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    bool ok = fchmod(fd, 0600) == 0;
    if (!ok || fprintf(fp, "%s\t*\t%s\n", user.c_str(), quoted.c_str()) < 0) {
        syslog(LOG_ERR, "%s (%d) Failed to write PPPoE setting (%s)", __func__, __LINE__, strerror(errno));
        ok = false;
    } else if (fflush(fp) != 0 || fsync(fd) != 0) {
        syslog(LOG_ERR, "%s (%d) Failed to fflush PPPoE setting.(%s)", __func__, __LINE__, strerror(errno));
        ok = false;
    }
    if (fclose(fp) != 0) ok = false;
    if (!ok) {
        unlink(kPapSecretsTmp);
        KLIB_ERR(ERR_WRITE_FAILED);
        return -1;
    }
    return 0;
}

// A key's value as it stands: false when the key is missing or unreadable.
static bool ConfKeyGet(const char *szKey, std::string *pValue)
{
    char buf[1024];
    if (KLIBCFileGetKeyValue(kPppoeConf, szKey, buf, sizeof buf, 0) <= 0) return false;
    *pValue = buf;
    return true;
}

// A key put back as it was before this call (removed when it was missing).
static void ConfKeyBack(const char *szKey, bool had, const std::string &value)
{
    if (had ? KLIBCFileSetKeyValue(kPppoeConf, szKey, value.c_str(), "%s=%s\n") < 0
            : KLIBCFileRemoveKey(kPppoeConf, szKey) < 0)
        syslog(LOG_ERR, "%s (%d) Failed to put %s back in %s", __func__, __LINE__, szKey, kPppoeConf);
}

int KESTServicePPPoEConfSet(const KESTPPPOECONF *pConf)
{
    if (!KLIB_ARG_OK(KLIB_NULL != pConf)) return -1;
    std::string_view eth, user, passwd;
    std::string quoted;
    // Everything is checked before anything is written. The secret goes in
    // quoted: bare, a blank would end it and a '#' start a comment.
    if (!FieldText(pConf->szEth, sizeof pConf->szEth, &eth) || !IfnameIsSafe(eth) ||
        !FieldText(pConf->szUser, sizeof pConf->szUser, &user) || !kservice::PppoeUserIsSafe(user) ||
        !FieldText(pConf->szPasswd, sizeof pConf->szPasswd, &passwd) || !kservice::PapSecretQuote(passwd, &quoted)) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // The secrets are ready before the first key changes, and a failed step
    // puts back what this call changed.
    std::string escaped = kservice::PppoeEscape(user);
    if (WriteSecretsTemp(escaped, quoted) != 0) return -1;
    std::string oldEth, oldUser;
    const bool hadEth = ConfKeyGet("ETH", &oldEth), hadUser = ConfKeyGet("USER", &oldUser);
    int step = 0;
    if (SetConfKey("ETH", std::string(eth).c_str()) == 0 && ++step && SetConfKey("USER", escaped.c_str()) == 0 &&
        ++step && KLIBCFileRename(kPapSecretsTmp, kPapSecrets) == 0)
        return 0;
    const uint32_t err = KLIBCErrGet();
    unlink(kPapSecretsTmp);
    if (step >= 2) ConfKeyBack("USER", hadUser, oldUser);
    if (step >= 1) ConfKeyBack("ETH", hadEth, oldEth);
    KLIB_ERR(err);
    return -1;
}
