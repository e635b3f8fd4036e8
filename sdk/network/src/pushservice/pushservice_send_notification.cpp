/*
 * Sends one event to the push service. PushSend first completes outstanding registrations, then
 * builds the request hash, waits for the sending interval, posts to event.php, and stores the time
 * and the reply's interval in kestinfo. With fWait set this runs in the caller; otherwise a
 * detached child does it and then exits. Nothing is returned either way, so a failure shows only
 * in the log or the error record.
 */
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <syslog.h>
#include <unistd.h>

#include "kest/err.h"
#include "kest/file.h"
#include "kest/plat_time.h"
#include "kest/pushservice.h"
#include "kest/sysnotify.h"
#include "notify_internal.h"

namespace {

// A flag of kestinfo is "yes"; absent or unreadable counts as "no", logged.
bool PushFlagYes(const char *szKey)
{
    char v[16] = {};
    if (KLIBCFileGetKeyValue(knotify::kKestInfo, szKey, v, sizeof v, 0) <= 0) {
        syslog(LOG_ERR, "%s:%d Failed to get %s, treat as no", KLIB_SRC, __LINE__, szKey);
        return false;
    }
    return std::strcmp(v, "yes") == 0;
}

// Registers the appliance and the accounts the channel list names, unless
// done before; false when a registration failed.
bool PushRegister(const char *szCategory, const char *szChannels)
{
    char reply[4096];
    // The update runs only while the flag is not "yes", so a completed registration costs just one
    // key lookup on later events.
    if (!PushFlagYes("pushservice_tvb_info_updated") && KESTPushserviceUpdateTvbInfo(reply, sizeof reply) != 0)
        return false;
    for (const knotify::PushService *svc : {&knotify::kMsn, &knotify::kSkype}) {
        // A substring match: any channel list that contains "msn" anywhere selects that service,
        // whatever separates the names.
        if (std::strstr(szChannels, svc->name) == nullptr || PushFlagYes(svc->flagKey)) continue;
        char account[4096] = {};
        // A selected service without a stored account fails the whole registration, and PushSend
        // then sends nothing, not even to the other channels.
        if (KLIBCFileGetKeyValue(knotify::kKestInfo, svc->accountKey, account, sizeof account, 0) <= 0) return false;
        if (knotify::PushAccountUpdate(*svc, account, szCategory, reply, sizeof reply) != 0) return false;
    }
    return true;
}

// "local_time": "%Y-%m-%d %X %z" (the form's encoding makes its '+' "%2B").
std::string LocalTime()
{
    time_t now = KPlatTime();
    struct tm tm {};
    // localtime_r, unlike localtime, need not read the time zone setting itself.
    tzset();
    // Room for a text such as "2024-01-31 13:05:09 +0100", which takes 25 bytes and the NUL.
    char buf[32] = {};
    if (localtime_r(&now, &tm) != nullptr) std::strftime(buf, sizeof buf, "%Y-%m-%d %X %z", &tm);
    return buf;
}

// The request fields of the event (AddParamToHash); false after its logs.
bool AddParamToHash(KLIBSZHASH **ppReq, const char *szCategory, const char *szChannels)
{
    // The chain stops at the first step that fails, so fail names exactly that step. Fields set
    // before it stay in the request, which PushSend frees.
    const char *fail = nullptr;
    if (KLIBCSzHashSetValue(ppReq, "local_time", LocalTime().c_str()) < 0)
        fail = "Cant set local_time";
    else if (KLIBCSzHashSetValue(ppReq, "target_filter", szChannels) < 0)
        fail = "Cant set target_filter";
    else if (KLIBCSzHashSetValue(ppReq, "event_category", szCategory) < 0)
        fail = "Cant set event_category";
    else if (!knotify::SetToken(ppReq))
        fail = "Failed to set tvb token.";
    else if (!knotify::SetBuildVersion(ppReq))
        fail = "Cant get build version";
    if (fail == nullptr) return true;
    syslog(LOG_ERR, "%s:%d %s", KLIB_SRC, __LINE__, fail);
    syslog(LOG_ERR, "%s:%d AddParamToHash Failed.", KLIB_SRC, __LINE__);
    return false;
}

// The event content (HashParamToStringEventContent); false after its logs.
bool HashParamToStringEventContent(KLIBSZHASH **ppReq, const char *szTag, const char *szTemplate,
                                   const KLIBSZHASH *pTags, const KLIBSZHASH *pExtra)
{
    std::string head;
    if (szTemplate != nullptr) {
        char subject[4096] = {}, body[4096] = {};
        if (KESTSysNotifyGetNotificationContent(szTemplate, szTag, subject, sizeof subject, body, sizeof body) != 0) {
            syslog(LOG_ERR, "%s:%d Cant get customized text", KLIB_SRC, __LINE__);
            return false;
        }
        // Only the subject is sent; the body is fetched because the call delivers both. Escaping
        // is done here because EventContent takes the head as already escaped.
        head = "\"raw_data\":\"" + knotify::JsonText(subject) + "\"";
    } else {
        char lang[16] = {};
        if (KLIBCFileGetKeyValue(knotify::kKestInfo, "maillang", lang, sizeof lang, 0) <= 0) {
            syslog(LOG_ERR, "%s:%d Cant get language", KLIB_SRC, __LINE__);
            return false;
        }
        // Sends codes instead of text: tag "Foo" with language "enu" gives
        // "key":"Foo","lan":"enu".
        head = "\"key\":\"" + knotify::JsonText(szTag) + "\",\"lan\":\"" + knotify::JsonText(lang) + "\"";
    }
    knotify::TagList tags, extra;
    // The extra pairs are optional and stay an empty list without a hash, while pTags was checked
    // for null at the public entry.
    if (!knotify::HashTags(pTags, &tags) || (pExtra != nullptr && !knotify::HashTags(pExtra, &extra))) {
        syslog(LOG_ERR, "%s:%d HashParamToStringEventContent Failed", KLIB_SRC, __LINE__);
        return false;
    }
    if (KLIBCSzHashSetValue(ppReq, "event_content", knotify::EventContent(head, tags, extra).c_str()) < 0) {
        syslog(LOG_ERR, "%s:%d Cant set event_content", KLIB_SRC, __LINE__);
        return false;
    }
    return true;
}

void PushSend(const char *szCategory, const char *szTag, const char *szTemplate, const char *szChannels,
              KLIBSZHASH **ppHash, KLIBSZHASH **ppExtra)
{
    // Comes before the allocation, so giving up here leaves nothing to free.
    if (!PushRegister(szCategory, szChannels)) return;
    KLIBSZHASH *req = KLIBCSzHashAlloc(512);
    if (req == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return;
    }
    char reply[4096] = {};
    if (AddParamToHash(&req, szCategory, szChannels) &&
        HashParamToStringEventContent(&req, szTag, szTemplate, *ppHash, ppExtra ? *ppExtra : nullptr)) {
        // Waits only once the request is complete, so an event that cannot be built fails without
        // the delay.
        PushserviceWaitSendingInterval();
        if (KESTSendKnsRequest("event.php", req, reply, sizeof reply) != 0) {
            syslog(LOG_ERR, "%s:%d KESTSendKnsRequest failed.", KLIB_SRC, __LINE__);
        } else {
            // Holds the 7 digits SendingInterval allows plus the NUL. It starts zeroed because a
            // reply without an interval leaves it untouched, and "" is stored then.
            char interval[8] = {};
            GetSendingInterval(reply, interval, sizeof interval);
            // When the time cannot be stored, the interval is not written either.
            if (!knotify::KestinfoSet("pushservice_last_sending_time", std::to_string(long(KPlatTime())).c_str()) ||
                !knotify::KestinfoSet("pushservice_sending_interval", interval))
                syslog(LOG_ERR, "%s:%d KLIBCFileSetKeyValue failed.", KLIB_SRC, __LINE__);
        }
    }
    // Reached on success and on failure alike. The helpers got the address of req, so the pointer
    // freed is the one they left there.
    KLIBCSzHashFree(req);
}

} // namespace

void KESTPushserviceSendNotificationForToken(const char *szCategory, const char *szTag, const char *szTemplate,
                                             const char *szChannels, KLIBSZHASH **ppHash, KLIBSZHASH **ppExtra,
                                             int fWait)
{
    // Checked before any fork, so wrong arguments are logged by the calling process itself.
    if (szCategory == nullptr || szTag == nullptr || szChannels == nullptr || ppHash == nullptr || *ppHash == nullptr) {
        syslog(LOG_ERR, "%s:%d KESTPushserviceSendNotificationForToken failed: wrong parameter", KLIB_SRC, __LINE__);
        return;
    }
    // An empty channel list is not an error: there is nobody to send to, so nothing is logged.
    if (*szChannels == '\0') return;
    if (fWait != 0) {
        PushSend(szCategory, szTag, szTemplate, szChannels, ppHash, ppExtra);
        return;
    }
    // False in the caller, and also when the fork failed; the event is then dropped with only the
    // log line of DetachChild.
    if (!knotify::DetachChild()) return;
    PushSend(szCategory, szTag, szTemplate, szChannels, ppHash, ppExtra);
    // Not exit(): the caller's exit handlers are not the child's to run.
    _exit(0);
}
