// An entry level of the notification dispatch: reports under its name.
#undef KLIB_SRC
#define KLIB_SRC "sysnotify_send_notification"
#include <cstring>
#include <string>
#include <syslog.h>

#include "kestcore/proc_run.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/mail.h"
#include "kest/net.h"
#include "kest/pushservice.h"
#include "kest/sms.h"
#include "kest/sysnotify.h"
#include "notify_internal.h"

namespace {

// "language", "def" as "enu"; absent, unreadable or no language: logged, "enu".
std::string NotifyLanguage()
{
    char lang[8] = {};
    int r = KLIBCFileGetKeyValue(knotify::kKestInfo, "language", lang, sizeof lang, 0);
    if (r > 0 && std::strcmp(lang, "def") == 0) return "enu";
    if (r <= 0 || !knotify::LanguageValid(lang)) {
        syslog(LOG_ERR, "%s:%d Failed to get maillang, use enu instead. kesterr=[0x%04X]", KLIB_SRC, __LINE__,
               KLIBCErrGet());
        return "enu";
    }
    return lang;
}

// Only the exact value "yes" counts as on; a missing key or "YES" is off.
bool Enabled(const char *szKey)
{
    char v[16] = {};
    return KLIBCFileGetKeyValue(knotify::kKestInfo, szKey, v, sizeof v, 0) > 0 && std::strcmp(v, "yes") == 0;
}

// The desktop notice to the administrators; its result is not needed.
void DesktopNotice(const char *szSubject)
{
    kproc::RunSpec job;
    job.szProg = "/usr/kest/bin/kestzemnotify";
    job.argv = {"kestzemnotify", "@administrators", "zemnotify:system_event", szSubject};
    job.ulSec = 30;
    kproc::RunCapture(job);
}

// Push to the enabled channels the filter allows; -1 after its log.
int NotifyPush(const char *szTag, const char *szTemplate, const char *szFilter, KLIBSZHASH **ppHash, int fWait)
{
    std::string channels;
    // A channel needs both its switch in kestinfo and the filter's consent. With mobile and skype
    // allowed, the list becomes "mobile,skype".
    if (Enabled("pushservice_mobile_enabled") && SysNotifyFilterCheck(szTag, "mobile", szFilter)) channels += "mobile";
    if (Enabled("pushservice_msn_enabled") && SysNotifyFilterCheck(szTag, "msn", szFilter)) channels += ",msn";
    if (Enabled("pushservice_skype_enabled") && SysNotifyFilterCheck(szTag, "skype", szFilter)) channels += ",skype";
    if (channels.empty()) return 0;
    // The caller's hash is passed on as it is; without one, a hash holding just %HOSTNAME% is made
    // and freed here. In neither case does the outcome of the push change the result.
    if (ppHash != nullptr) {
        KESTPushserviceSendNotificationForToken("system", szTag, szTemplate, channels.c_str(), ppHash, nullptr, fWait);
        return 0;
    }
    char host[64] = {};
    if (KESTLnxGetHostname(host) < 0) {
        syslog(LOG_ERR, "%s:%d KESTLnxGetHostname failed.(%X)", KLIB_SRC, __LINE__, KLIBCErrGet());
        return -1;
    }
    KLIBSZHASH *hash = KLIBCSzHashAlloc(512);
    if (hash == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        syslog(LOG_ERR, "%s:%d KLIBCSzHashAlloc failed.(%X)", KLIB_SRC, __LINE__, KLIBCErrGet());
        return -1;
    }
    if (KLIBCSzHashSetValue(&hash, "%HOSTNAME%", host) >= 0)
        KESTPushserviceSendNotificationForToken("system", szTag, szTemplate, channels.c_str(), &hash, nullptr, fWait);
    KLIBCSzHashFree(hash);
    return 0;
}

// Runs the channels in turn: desktop, mail, SMS, push. The content is checked first, so a tag
// without mail content ends with -1 before anything is sent. mail and sms are borrowed: the
// template directory stored in them here is released by SysNotifySendToChannels.
int NotifyChannels(const char *szTag, const char *szDir, const char *szFilter, KLIBSZHASH **ppHash, int fWait,
                   int prefixMode, KESTMAIL *mail, KESTSMS *sms, bool smsOk)
{
    std::string lang = NotifyLanguage();
    std::string path;
    if (szDir != nullptr) {
        // The custom directory has one file for all languages, other directories one per language:
        // "/d" with "enu" gives "/d/enu/mails".
        path = std::strcmp(szDir, SZF_NOTIFY_CUSTOM_DIR) == 0 ? std::string(szDir) + "/mails"
                                                               : std::string(szDir) + "/" + lang + "/mails";
        // Read only to make sure that this file has the tag; the texts themselves are dropped.
        char s[4096] = {}, b[4096] = {};
        if (path.size() >= 4096 ||
            KESTSysNotifyGetNotificationContent(path.c_str(), szTag, s, sizeof s, b, sizeof b) != 0) {
            syslog(LOG_ERR, "%s:%d Failed to get customized mail content.", KLIB_SRC, __LINE__);
            return -1;
        }
        if (KESTMailSetTemplateDir(mail, szDir) != 0 || (smsOk && KESTSmsSetTemplateDir(sms, szDir) != 0)) return -1;
    }
    char subject[4096] = {}, body[4096] = {};
    // The subject is used for the desktop notice; the body is not used, since the mail channel is
    // given the tag and not the text.
    if (KESTMailReadByTagAndConvert(lang.c_str(), szTag, subject, sizeof subject, body, sizeof body, ppHash,
                                    mail->szTemplateDir) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to get mail content.", KLIB_SRC, __LINE__);
        return -1;
    }
    DesktopNotice(subject);
    // A missing server or first address skips mail quietly, and the other channels still run.
    if (mail->szSmtp != nullptr && mail->szMail1 != nullptr && SysNotifyFilterCheck(szTag, "mail", szFilter))
        KESTMailSendMessage(szTag, ppHash, nullptr, mail, fWait);
    // KESTSmsGet also succeeds when SMS is switched off, so the switch is checked separately. Kind
    // 1 makes the interval check use SZF_SMS_LAST_TIME_MANAGEMENT. Without fWait the sending
    // happens in a detached child.
    if (smsOk && KESTSmsIsEnabled() && SysNotifyFilterCheck(szTag, "sms", szFilter)) {
        if (fWait != 0)
            KESTSmsSendMessage(szTag, ppHash, sms, 1, prefixMode);
        else
            KESTSmsSendMessageWithoutBlock(szTag, ppHash, sms, 1, prefixMode);
    }
    // Push gets the full path of the text file, whereas mail and SMS were given the directory.
    // Null leaves the choice of template to the push service.
    return NotifyPush(szTag, szDir != nullptr ? path.c_str() : nullptr, szFilter, ppHash, fWait);
}

} // namespace

// Loads the settings that the channels share and releases them whatever NotifyChannels returns.
// The mail settings must load or nothing is sent, not even the desktop notice. prefixMode concerns
// SMS alone: 0 sends numbers without a plus, 1 with one, and other values, such as the 2 from
// SysNotifySendByDir, look in kestinfo for each phone.
int SysNotifySendToChannels(const char *szTag, const char *szDir, const char *szFilter, KLIBSZHASH **ppHash, int fWait,
                            int prefixMode)
{
    if (szTag == nullptr || szFilter == nullptr) {
        syslog(LOG_ERR, "%s:%d Wrong parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    KESTMAIL mail = {};
    if (KESTMailGet(&mail) != 0) {
        syslog(LOG_ERR, "%s:%d KESTMailGet failed", KLIB_SRC, __LINE__);
        return -1;
    }
    // A unit without SMS set up still notifies through the other channels.
    KESTSMS sms = {};
    bool smsOk = KESTSmsGet(&sms) == 0;
    if (!smsOk) syslog(LOG_ERR, "%s:%d KESTSmsGet failed", KLIB_SRC, __LINE__);
    int rc = NotifyChannels(szTag, szDir, szFilter, ppHash, fWait, prefixMode, &mail, &sms, smsOk);
    KESTMailFree(&mail);
    // Also reached when KESTSmsGet failed: sms started out zeroed and a failure leaves its
    // pointers null, so there is nothing to free twice.
    KESTSmsFree(&sms);
    return rc;
}
