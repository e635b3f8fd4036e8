/*
 * Builds the settings for sending in the caller's KESTSMS from two sections of the configuration:
 * the user's settings, then the provider section that their server field names. The strings are
 * duplicated, so both source records are released before the return, and the caller releases the
 * result with KESTSmsFree.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <syslog.h>

#include "kest/err.h"
#include "kest/sms.h"
#include "notify_internal.h"

int KESTSmsGet(KESTSMS *pSms)
{
    if (pSms == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameter.", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    KESTSMSCONF *conf = KESTSmsConfGet();
    if (conf == nullptr) {
        syslog(LOG_ERR, "%s:%d KESTSmsConfGet() failed!! kesterr=[0x%04X]", KLIB_SRC, __LINE__, KLIBCErrGet());
        return -1;
    }
    KESTSMSPROVIDER *provider = KESTSmsProviderGet(conf->szServer);
    if (provider == nullptr) {
        syslog(LOG_ERR, "%s:%d KESTSmsProviderGet(%s) failed!! kesterr=[0x%04X]", KLIB_SRC, __LINE__,
               conf->szServer, KLIBCErrGet());
        KESTSmsConfFree(conf);
        return -1;
    }
    // Up to here a failure leaves *pSms as it was, so a caller that frees it regardless must have
    // zeroed it first.
    std::memset(pSms, 0, sizeof *pSms);
    char phone1[64], phone2[64];
    // Code "12" and number "345" give "12345", cut to 63 characters. A plus sign is only decided
    // on later, in SmsPhone.
    std::snprintf(phone1, sizeof phone1, "%s%s", conf->szPhone1Code, conf->szPhone1Num);
    std::snprintf(phone2, sizeof phone2, "%s%s", conf->szPhone2Code, conf->szPhone2Num);
    bool ok = knotify::DupText(&pSms->szProvider, conf->szServer) && knotify::DupText(&pSms->szUser, conf->szUser) &&
              knotify::DupText(&pSms->szPasswd, conf->szPasswd) && knotify::DupText(&pSms->szSepChar, provider->szSepChar) &&
              knotify::DupText(&pSms->szTemplate, provider->szTemplate) && knotify::DupText(&pSms->szPhone1, phone1) &&
              knotify::DupText(&pSms->szPhone2, phone2);
    pSms->interval = conf->interval;
    pSms->intervalOn = conf->interval > 0;
    pSms->needssl = provider->needssl;
    pSms->port = provider->port;
    KESTSmsConfFree(conf);
    KESTSmsProviderFree(provider);
    if (!ok) {
        KESTSmsFree(pSms);
        return -1;
    }
    return 0;
}
