#include <syslog.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "account_internal.h"
#include "kest/conf.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/win.h"
#include "kestcore/file_lines.h"
#include "user_internal.h"

// szDomain: the workgroup a bare domain name belongs to ("" when unknown),
// NULL for an LDAP list.
static int ListNamesRead(const char *szSrc, KLIBBDB *pName, const char *szList, bool fLdap, const char *szWhat,
                         const char *szTail, size_t cbKey, const char *szDomain, int *pCount)
{
    *pCount = 0;
    kfile::LineReader in;
    if (!in.Open(szList)) {
        int err = errno;
        if (fLdap && std::strcmp(szWhat, "group") == 0)
            syslog(LOG_ERR, "%s:%d fopen(%s) failed. errno=%m", szSrc, __LINE__, szList);
        else if (fLdap)
            syslog(LOG_ERR, "%s:%d fopen(%s) failed. %m", szSrc, __LINE__, szList);
        else
            syslog(LOG_ERR, "%s:%d fopen(%s) failed. errno=%s", szSrc, __LINE__, szList, strerror(err));
        KLIBCErrSet(ERR_OPEN_FAILED, szSrc, __LINE__);
        return -1;
    }
    std::string_view line;
    std::string key, name, record;
    while (in.Next(&line)) {
        std::string_view n, cut = kacct::LineCut(line);
        if (!cut.empty() && cut.back() == '\r') cut.remove_suffix(1);
        if (cut.empty()) continue;
        name.clear();
        // A name the record form cannot hold (':', a control character, too
        // long for a key) would make every enumeration fail: skipped.
        bool ok = kacct::ListLineName(line, &n);
        if (ok) {
            // The list tools print a member's own domain bare ("bob"): a
            // domain account is "<workgroup>\bob" everywhere, and so never
            // takes the key of a local account of that name.
            if (szDomain != nullptr && n.find('\\') == std::string_view::npos) {
                if (*szDomain == '\0') {
                    syslog(LOG_ERR, "%s:%d %s: no workgroup for the bare name %s, skipped", szSrc, __LINE__, szList,
                           std::string(n).c_str());
                    continue;
                }
                name.append(szDomain).push_back('\\');
            }
            name.append(n);
            ok = kacct::UpperKey(name.c_str(), &key, cbKey);
            if (!ok && KLIBCErrGet() != ERR_BUFFER_TOO_SMALL) {
                syslog(LOG_ERR, "%s:%d KLIBCUnicodeUTF8StrUpper failed [%s]", szSrc, __LINE__, name.c_str());
                return -1;
            }
        }
        if (!ok) {
            syslog(LOG_ERR, "%s:%d %s format error, %s name = %s", szSrc, __LINE__, szList, szWhat,
                   std::string(cut).c_str());
            continue;
        }
        // A record already there is a local account (built first) or this
        // list's own repeat: never replaced.
        char *held = nullptr;
        size_t cbHeld = 0;
        const bool taken = KLIBCBdbGet(pName, key.c_str(), key.size() + 1, &held, &cbHeld) == 0;
        KLIBCBdbFree(held);
        if (taken) {
            syslog(LOG_ERR, "%s:%d %s: %s name %s is taken, skipped", szSrc, __LINE__, szList, szWhat,
                   name.c_str());
            continue;
        }
        record = name + szTail;
        if (KLIBCBdbSet(pName, key.c_str(), key.size() + 1, record.c_str(), record.size() + 1) != 0) {
            syslog(LOG_ERR, "%s:%d KLIBCBdbSet() failed! kesterr=0x%04X", szSrc, __LINE__, KLIBCErrGet());
            return -1;
        }
        ++*pCount;
    }
    if (in.Failed()) {
        KLIBCErrSet(ERR_READ_FAILED, szSrc, __LINE__);
        return -1;
    }
    return KLIBCBdbFileSyncTimeSet(pName, szList) == 0 ? 0 : -1;
}

int kuser::ListNamesBuild(const char *szSrc, KLIBBDB *pName, const char *szList, bool fLdap, const char *szWhat,
                          const char *szTail, size_t cbKey, const char *szNothing)
{
    if (fLdap) {
        char bound[16] = "";
        if (KLIBCFileGetKeyValue(SZF_KEST_INFO, "ldapbinded", bound, sizeof bound, 0) <= 0 ||
            std::strcmp(bound, "yes") != 0)
            return 0;
    }
    char workgroup[128] = "";
    if (!fLdap) {
        char name[256];
        int fDomain = 0, fSmb = 0;
        // Only a member with SMB on knows domain accounts; a failed query is neither.
        if (WINIQuery1(name, sizeof name, &fDomain, &fSmb) != 0 || !fDomain || !fSmb) return 0;
        if (KESTWinWorkgroupGet(workgroup, sizeof workgroup) != 0) workgroup[0] = '\0';
    }
    try {
        int n = 0;
        if (ListNamesRead(szSrc, pName, szList, fLdap, szWhat, szTail, cbKey, fLdap ? nullptr : workgroup, &n) != 0)
            return -1;
        if (n == 0) syslog(LOG_ERR, "%s:%d %s", szSrc, __LINE__, szNothing);
        return 0;
    } catch (const std::bad_alloc &) {
        KLIBCErrSet(ERR_OUT_OF_MEMORY, szSrc, __LINE__);
        return -1;
    }
}

int kuser::UserDBDomainBuild(KESTUSERDB *pDb)
{
    return ListNamesBuild(KLIB_SRC, pDb->pPWDName, SZF_WIN_DOMAIN_USER, false, "user", ":x:-1:-1:::", 492,
                          "domain user build nothing");
}
