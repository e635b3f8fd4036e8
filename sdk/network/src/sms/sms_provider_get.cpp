/*
 * Loads one SMS provider from SZF_SMS_CONF, where the provider's name is also the section name.
 * KESTSmsProviderGet owns the hash and the record, while ProviderFill requires the five keys and
 * copies their values. The result is a complete record for KESTSmsProviderFree, or null.
 */
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <syslog.h>

#include "kest/err.h"
#include "kest/file.h"
#include "kest/sms.h"
#include "notify_internal.h"

static bool ProviderFill(KESTSMSPROVIDER *p, const char *szName, const KLIBSZHASH *hash)
{
    if (!knotify::DupText(&p->szName, szName)) return false;
    static const char *const kKeys[] = {"port", "url", "template", "sepchar", "needssl"};
    const char *v[5];
    for (int i = 0; i < 5; ++i) {
        v[i] = KLIBCSzHashGetValue(hash, kKeys[i]);
        if (v[i] == nullptr) {
            syslog(LOG_ERR, "%s:%d Fail to get key [%s] from %s", KLIB_SRC, __LINE__, kKeys[i], SZF_SMS_CONF);
            KLIB_ERR(ERR_NOT_FOUND);
            return false;
        }
    }
    // Text that is not a number, or does not fit the field, leaves port at the 0 from calloc.
    std::from_chars(v[0], v[0] + std::strlen(v[0]), p->port);
    p->needssl = std::strcmp(v[4], "yes") == 0;
    return knotify::DupText(&p->szUrl, v[1]) && knotify::DupText(&p->szTemplate, v[2]) && knotify::DupText(&p->szSepChar, v[3]);
}

KESTSMSPROVIDER *KESTSmsProviderGet(const char *szName)
{
    if (szName == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    // Zeroed, so that KESTSmsProviderFree can release a record that ProviderFill left half done.
    auto *p = static_cast<KESTSMSPROVIDER *>(std::calloc(1, sizeof(KESTSMSPROVIDER)));
    KLIBSZHASH *hash = KLIBCSzHashAlloc(512);
    if (hash == nullptr || p == nullptr) {
        syslog(LOG_ERR, "%s:%d Out of memory!!", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        KLIBCSzHashFree(hash);
        std::free(p);
        return nullptr;
    }
    int n = KLIBCFileGetSection(SZF_SMS_CONF, szName, &hash);
    bool ok = false;
    // A negative result is logged and keeps the library's error code; 0 sets ERR_SECTION without a
    // log line.
    if (n < 0)
        syslog(LOG_ERR, "%s:%d KLIBCFileGetSection() failed!! szFile=[%s], kesterr=[0x%04X]", KLIB_SRC, __LINE__,
               SZF_SMS_CONF, KLIBCErrGet());
    else if (n == 0)
        KLIB_ERR(ERR_SECTION);
    else
        ok = ProviderFill(p, szName, hash);
    KLIBCSzHashFree(hash);
    if (!ok) {
        KESTSmsProviderFree(p);
        return nullptr;
    }
    return p;
}
