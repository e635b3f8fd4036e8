/*
 * Sends the device's model, build version and TVB token with its serial to the registration
 * script. The entry point checks the reply buffer itself, then gives TvbInfoFields to the shared
 * registration push as the function that fills the request's fields. A field that can't be read or
 * set ends the filling with false.
 */
#include <cstring>
#include <syslog.h>

#include "kest/err.h"
#include "kest/file.h"
#include "kest/pushservice.h"
#include "kest/tvbtoken.h"
#include "notify_internal.h"

// The request of the registration; false after its log.
static bool TvbInfoFields(KLIBSZHASH **ppHash)
{
    if (KLIBCSzHashSetValue(ppHash, "action", "tvb_info") < 0) {
        syslog(LOG_ERR, "%s:%d Cant set action", KLIB_SRC, __LINE__);
        return false;
    }
    char model[32] = {};
    // A result of 0 is refused like a negative one, so "model" is set only after a read that
    // returned something.
    if (KLIBCFileGetKeyValue(knotify::kKestInfo, "unique", model, sizeof model, 0) <= 0 ||
        KLIBCSzHashSetValue(ppHash, "model", model) < 0) {
        syslog(LOG_ERR, "%s:%d Cant get model name", KLIB_SRC, __LINE__);
        return false;
    }
    if (!knotify::SetBuildVersion(ppHash)) {
        syslog(LOG_ERR, "%s:%d Cant get build version", KLIB_SRC, __LINE__);
        return false;
    }
    char serial[16] = {}, token[KEST_TOKEN_SIZE] = {};
    // Token and serial come from the same call, and the || chain sets neither field unless that
    // call returned 0.
    if (KESTTvbtokenGetToken(serial, sizeof serial, token, sizeof token) != 0 ||
        KLIBCSzHashSetValue(ppHash, "tvb_token", token) < 0 || KLIBCSzHashSetValue(ppHash, "tvb_sn", serial) < 0) {
        syslog(LOG_ERR, "Failed to get tvb token.");
        return false;
    }
    return true;
}

int KESTPushserviceUpdateTvbInfo(char *szReply, int cbReply)
{
    if (szReply == nullptr || cbReply <= 0) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    return knotify::PushRegistration("register.php", "pushservice_tvb_info_updated", "tvb info", TvbInfoFields,
                                     szReply, cbReply);
}
