/*
 * Registers or cancels a push account with the KNS server and records the outcome in a yes/no
 * flag. PushAccountUpdate checks its arguments and supplies a callback that fills the request;
 * PushRegistration sets the flag to "no", runs the callback, sends the request and sets "yes" only
 * once the reply reports success.
 */
#include <cstring>
#include <string>
#include <syslog.h>

#include "kest/err.h"
#include "kest/pushservice.h"
#include "kest/tvbtoken.h"
#include "notify_internal.h"

namespace knotify {

bool SetToken(KLIBSZHASH **ppHash)
{
    char serial[16] = {}, token[KEST_TOKEN_SIZE] = {};
    return KESTTvbtokenGetToken(serial, sizeof serial, token, sizeof token) == 0 &&
           KLIBCSzHashSetValue(ppHash, "tvb_token", token) >= 0;
}

int PushRegistration(const char *szScript, const char *szFlag, const char *szWhat,
                     const std::function<bool(KLIBSZHASH **)> &fields, char *szReply, int cbReply)
{
    // The callback gets the address of this pointer, so whatever it leaves there is what is sent
    // and, on success or failure, freed below.
    KLIBSZHASH *hash = KLIBCSzHashAlloc(512);
    if (hash == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    // Each condition below performs its step, so the order of the branches is the order of the
    // work, and the first failure skips the rest.
    int rc = -1;
    // "no" first: a failed attempt is tried again with the next event.
    if (!KestinfoSet(szFlag, "no")) {
        syslog(LOG_ERR, "%s:%d KLIBCFileSetKeyValue failed.", KLIB_SRC, __LINE__);
    } else if (!fields(&hash)) {
    } else if (KESTSendKnsRequest(szScript, hash, szReply, cbReply) != 0) {
        syslog(LOG_ERR, "%s:%d KESTSendKnsRequest failed.", KLIB_SRC, __LINE__);
    } else if (std::strstr(szReply, "\"success\":true") == nullptr) {
        // The reply must hold the exact text, with no blank after the colon.
        syslog(LOG_ERR, "%s:%d Failed to update %s to KNS server, response: %s", KLIB_SRC, __LINE__, szWhat,
               szReply);
    } else if (!KestinfoSet(szFlag, "yes")) {
        // The server has accepted the request by now, yet the flag still reads "no" and the caller
        // gets -1.
        syslog(LOG_ERR, "%s:%d KLIBCFileSetKeyValue failed.", KLIB_SRC, __LINE__);
    } else {
        rc = 0;
    }
    KLIBCSzHashFree(hash);
    return rc;
}

int PushAccountUpdate(const PushService &svc, const char *szAccount, const char *szCategory, char *szReply,
                      int cbReply)
{
    // A null szAccount is no error: it asks for a cancel, which sends neither bot_name nor
    // account.
    if (szCategory == nullptr || szReply == nullptr || cbReply <= 0) {
        syslog(LOG_ERR, "%s:%d %s failed: wrong parameter", KLIB_SRC, __LINE__, svc.function);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // Capturing by reference works because PushRegistration calls this before it returns.
    auto fields = [&](KLIBSZHASH **ppHash) {
        const char *fail = nullptr;
        if (KLIBCSzHashSetValue(ppHash, "action", szAccount ? svc.update : svc.cancel) < 0)
            fail = "Cant set action";
        else if (szAccount != nullptr && KLIBCSzHashSetValue(ppHash, "bot_name", "true") < 0)
            fail = "Cant set bot_name";
        else if (KLIBCSzHashSetValue(ppHash, "event_category", szCategory) < 0)
            fail = "Cant set event_category";
        else if (szAccount != nullptr && KLIBCSzHashSetValue(ppHash, "account", szAccount) < 0)
            fail = "Cant set account";
        if (fail != nullptr) {
            syslog(LOG_ERR, "%s:%d %s", KLIB_SRC, __LINE__, fail);
            return false;
        }
        if (!SetToken(ppHash)) {
            syslog(LOG_ERR, "Failed to get tvb token.");
            return false;
        }
        return true;
    };
    return PushRegistration("im.php", svc.flagKey, (std::string(svc.name) + " account").c_str(), fields, szReply,
                            cbReply);
}

} // namespace knotify
