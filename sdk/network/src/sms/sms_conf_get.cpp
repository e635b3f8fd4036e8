/*
 * Loads the "kestsms" section of SZF_SMS_CONF into a newly allocated record. KESTSmsConfGet reads
 * the section into a hash; ConfFill checks that the keys are there, decrypts the password and
 * copies the texts. The caller gets either a complete record, to be released with KESTSmsConfFree,
 * or null.
 */
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <syslog.h>

#include "kest/cipher.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/sms.h"
#include "notify_internal.h"

static bool ConfFill(KESTSMSCONF *conf, const KLIBSZHASH *hash)
{
    // The order fixes the indexes used below: v[3] is the password and v[8] the interval. A
    // missing key fails the whole load, even one for the second phone.
    static const char *const kKeys[] = {"sms_enable", "server",    "user",      "passwd",  "phone1code",
                                        "phone1num",  "phone2code", "phone2num", "interval"};
    const char *v[9];
    for (int i = 0; i < 9; ++i) {
        v[i] = KLIBCSzHashGetValue(hash, kKeys[i]);
        if (v[i] == nullptr) {
            syslog(LOG_ERR, "%s:%d Fail to get key [%s] from %s", KLIB_SRC, __LINE__, kKeys[i], SZF_SMS_CONF);
            KLIB_ERR(ERR_NOT_FOUND);
            return false;
        }
    }
    char plain[25] = {};
    if (KLIBCryptSzDecrypt(v[3], plain, sizeof plain) == nullptr) {
        syslog(LOG_DEBUG, "%s:%d KLIBCryptSzDecrypt failed", KLIB_SRC, __LINE__);
        return false;
    }
    conf->enabled = std::strcmp(v[0], "yes") == 0;
    // Text that is not a number leaves the interval at the 0 from calloc, which KESTSmsGet takes
    // as no limit.
    std::from_chars(v[8], v[8] + std::strlen(v[8]), conf->interval);
    bool ok = knotify::DupText(&conf->szServer, v[1]) && knotify::DupText(&conf->szUser, v[2]) && knotify::DupText(&conf->szPasswd, plain) &&
              knotify::DupText(&conf->szPhone1Code, v[4]) && knotify::DupText(&conf->szPhone1Num, v[5]) &&
              knotify::DupText(&conf->szPhone2Code, v[6]) && knotify::DupText(&conf->szPhone2Num, v[7]);
    explicit_bzero(plain, sizeof plain);
    return ok;
}

KESTSMSCONF *KESTSmsConfGet(void)
{
    KLIBSZHASH *hash = KLIBCSzHashAlloc(512);
    // Zeroed, so that KESTSmsConfFree can release a record that ConfFill left half done.
    auto *conf = static_cast<KESTSMSCONF *>(std::calloc(1, sizeof(KESTSMSCONF)));
    if (hash == nullptr || conf == nullptr) {
        syslog(LOG_ERR, "%s:%d Out of memory!!", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        KLIBCSzHashFree(hash);
        std::free(conf);
        return nullptr;
    }
    int n = KLIBCFileGetSection(SZF_SMS_CONF, "kestsms", &hash);
    bool ok = false;
    if (n < 0)
        syslog(LOG_ERR, "%s:%d Fail to get sms configuration. szFile=[%s], kesterr=[0x%04X]", KLIB_SRC, __LINE__,
               SZF_SMS_CONF, KLIBCErrGet());
    else if (n == 0)
        KLIB_ERR(ERR_SECTION);
    else
        ok = ConfFill(conf, hash);
    KLIBCSzHashFree(hash);
    if (!ok) {
        KESTSmsConfFree(conf);
        return nullptr;
    }
    return conf;
}
