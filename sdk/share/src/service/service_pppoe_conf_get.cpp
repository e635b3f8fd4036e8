/*
 * Reads the PPPoE settings back: interface and user name from pppoe.conf, then the password from
 * the line for that user in pap-secrets. A missing interface is an error, but without a user name
 * the call succeeds with user and password empty.
 */
#include <string.h>
#include <syslog.h>

#include <string>
#include <string_view>

#include "kest/err.h"
#include "kest/file.h"
#include "kest/service.h"
#include "kestcore/file_lines.h"
#include "service_daemon.h"

static const char kPppoeConfRead[] = "/etc/ppp/pppoe.conf";
static const char kPapSecretsRead[] = "/etc/ppp/pap-secrets";

int KESTServicePPPoEConfGet(KESTPPPOECONF *pConf)
{
    if (pConf == nullptr) {
        syslog(LOG_ERR, "%s (%d) bad parameter PPPoEConf", __func__, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // Cleared first, because the early return for a missing user leaves these fields as the
    // result.
    memset(pConf, 0, sizeof *pConf);
    if (KLIBCFileGetKeyValue(kPppoeConfRead, "ETH", pConf->szEth, sizeof pConf->szEth, 0) <= 0) {
        syslog(LOG_ERR, "%s:%d Failed to get PPPoE ETH setting.[0x%04X %s:%d]", KLIB_SRC, __LINE__,
               KLIBCErrGet(), KLIBCErrGetFile(), KLIBCErrGetLine());
        return -1;
    }
    // Escaped, a 255-byte name takes up to 510 bytes.
    char stored[1024] = "";
    if (KLIBCFileGetKeyValue(kPppoeConfRead, "USER", stored, sizeof stored, 0) <= 0 || stored[0] == '\0')
        return 0;
    // PapSecretsLineParse unescapes its names too, so both sides compare in plain form.
    const std::string user = kservice::PppoeUnescape(stored);

    kfile::LineReader in;
    if (!in.Open(kPapSecretsRead)) {
        syslog(LOG_ERR, "%s (%d) Failed to open %s", __func__, __LINE__, kPapSecretsRead);
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    std::string_view line;
    std::string lineUser, secret;
    while (in.Next(&line)) {
        // The first matching line wins; when none matches, user and password stay empty and the
        // call still returns 0.
        if (!kservice::PapSecretsLineParse(line, &lineUser, &secret) || lineUser != user) continue;
        snprintf(pConf->szUser, sizeof pConf->szUser, "%s", user.c_str());
        snprintf(pConf->szPasswd, sizeof pConf->szPasswd, "%s", secret.c_str());
        break;
    }
    if (in.Failed()) {
        KLIB_ERR(in.OutOfMemory() ? ERR_OUT_OF_MEMORY : ERR_READ_FAILED);
        return -1;
    }
    return 0;
}
