/*
 * Fetches the domain's user or group list by running net against one server after another until a
 * run succeeds. With a stored query account, the listed servers are tried with its credentials
 * file first, then again with -P. The list lands in a temporary file, which DomainUGFetch renames
 * into place.
 */
#include <syslog.h>

#include <cstring>
#include <new>

#include "kest/err.h"
#include "kest/win.h"
#include "win_cred.h"
#include "win_internal.h"

// One list command into the temporary file; true on success. pCred: the
// credentials file the command names.
static bool UGQueryRun(const std::vector<std::string> &args, const std::string &tmp,
                       const kwin::CredFile *pCred = nullptr)
{
    // argv borrows the text of args, so args must stay unchanged until the run is over.
    std::vector<const char *> argv;
    for (const std::string &a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    return kwin::DomainUGRunCred(argv.data(), tmp.c_str(), 0, pCred) == 0;
}

int WINIDomainUGQuery(int kind, const char *szServerList)
{
    if (szServerList == nullptr) {
        syslog(LOG_ERR, "%s:%d get domain info: invalid paramter", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (kind != WIN_DOMAIN_UG_USER && kind != WIN_DOMAIN_UG_GROUP) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    try {
        const bool ads = WINIIsAdsSecurity() == 1;
        const std::string net = kwin::kNet, proto = ads ? "ads" : "rpc",
                          what = kind == WIN_DOMAIN_UG_USER ? "user" : "group";
        // The name holds this process's pid, so the query must run in the process that later
        // renames the file.
        const std::string tmp = kwin::DomainUGTmpPath(kind);
        const std::vector<std::string> servers = kwin::ServerListSplit(szServerList);
        const bool star = std::strchr(szServerList, '*') != nullptr;

        // The stored query account goes to net in a root-only file, never on argv.
        kwin::CredFile cred;
        {
            char domain[129], user[1025], pass[1025];
            bool fAuth = KESTWinGetWbinfoAuthUser(domain, sizeof domain, user, sizeof user, pass,
                                                  sizeof pass) == 0;
            // A failure here does not end the query: the -P runs below need no credentials file.
            if (fAuth && cred.Create(user, pass) != 0) KLIB_ERR(ERR_BAD_PARAMETERS);
            // A plain memset of a buffer that is not read again may be optimised away; this call
            // is not.
            explicit_bzero(pass, sizeof pass);
        }
        const bool fCred = *cred.Path() != '\0';

        if (fCred)
            for (const std::string &s : servers)
                if (s.find('*') == std::string::npos && kwin::ArgWordOk(s) &&
                    UGQueryRun({net, proto, what, "-S", s, "-A", cred.Path()}, tmp, &cred))
                    return 0;
        for (const std::string &s : servers)
            if (s.find('*') == std::string::npos && kwin::ArgWordOk(s) &&
                UGQueryRun({net, proto, what, "-S", s, "-P"}, tmp))
                return 0;
        // In ads mode with the entries dc1 and *, dc1 is tried with the account, then with -P, and
        // only then does net run without -S. In rpc mode there is no such last step.
        if (ads && (servers.empty() || star)) {
            if (fCred && UGQueryRun({net, proto, what, "-A", cred.Path()}, tmp, &cred)) return 0;
            if (UGQueryRun({net, proto, what, "-P"}, tmp)) return 0;
        }
        return -1;
    } catch (const std::bad_alloc &) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
}
