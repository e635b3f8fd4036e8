#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <syslog.h>
#include <unistd.h>

#include "kestcore/proc_run.h"
#include "kestcore/text_control.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/sms.h"
#include "notify_internal.h"

namespace {

// A private copy of the caller's settings; on failure the copies made so far
// are in `to` for KESTSmsFree.
bool SmsCopy(const KESTSMS *from, KESTSMS *to)
{
    to->port = from->port;
    to->needssl = from->needssl;
    to->interval = from->interval;
    to->intervalOn = from->intervalOn;
    std::pair<char **, const char *> fields[] = {
        {&to->szProvider, from->szProvider}, {&to->szTemplate, from->szTemplate}, {&to->szSepChar, from->szSepChar},
        {&to->szUser, from->szUser},         {&to->szPasswd, from->szPasswd},     {&to->szPhone1, from->szPhone1},
        {&to->szPhone2, from->szPhone2},     {&to->szTemplateDir, from->szTemplateDir}};
    for (auto &[field, value] : fields)
        if (value != nullptr && (*field = strdup(value)) == nullptr) return false;
    return true;
}

// The phone number by the prefix mode ("+" or not), cut to 63 bytes.
std::string SmsPhone(const char *szPhone, int mode, const char *szPrefixKey)
{
    std::string number = szPhone != nullptr ? szPhone : "";
    bool plus = mode == 1;
    if (mode != 0 && mode != 1) {
        char value[8] = {};
        // Present with an empty value: no plus.
        plus = KLIBCFileGetKeyValue(knotify::kKestInfo, szPrefixKey, value, sizeof value, 0) != 1;
    }
    return (plus ? "+" + number : number).substr(0, 63);
}

// Fetches the URL with wget (the URL on its stdin, never on argv).
void SmsFetch(const std::string &url)
{
    kproc::RunSpec job;
    job.szProg = "/usr/kest/bin/wget";
    job.argv = {"wget", "-O", "-", "-i", "-"};
    job.stdinText = url + "\n";
    job.ulSec = 60;
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    job.fdOut = null;
    kproc::RunCapture(job);
    if (null >= 0) close(null);
}

// Fills the phone into both URLs and sends the real one; false after its log.
bool SmsPhoneSend(std::string url, std::string shown, const std::string &phone, const char *szWhich)
{
    std::string encoded = knotify::UrlEncode(phone);
    if (!knotify::ReplaceFirst(&url, "@@PHONE@@", encoded) || !knotify::ReplaceFirst(&shown, "@@PHONE@@", encoded)) {
        syslog(LOG_ERR, "%s:%d Failed to replace URL template.", KLIB_SRC, __LINE__);
        return false;
    }
    SmsFetch(url);
    syslog(LOG_DEBUG, "%s:%d %s phone cmd: %s", KLIB_SRC, __LINE__, szWhich,
           ("/usr/kest/bin/wget -O - -i - " + shown).c_str());
    explicit_bzero(url.data(), url.size());
    return true;
}

void SmsSend(const char *szTag, KLIBSZHASH **ppHash, const KESTSMS *sms, int kind, int prefixMode)
{
    if (KESTSmsIntervalCheck(sms->intervalOn, sms->interval, kind) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to check interval.", KLIB_SRC, __LINE__);
        return;
    }
    char lang[8] = {};
    if (KLIBCFileGetKeyValue(knotify::kKestInfo, "maillang", lang, sizeof lang, 0) <= 0) {
        syslog(LOG_ERR, "%s:%d Failed to get maillang, use enu instead.", KLIB_SRC, __LINE__);
        std::strcpy(lang, "enu");
    }
    char text[1024] = {};
    if (KESTSmsReadByTagAndConvert(lang, szTag, sms->szSepChar, text, sizeof text, ppHash, sms->szTemplateDir) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to get SMS message content.", KLIB_SRC, __LINE__);
        return;
    }
    const char *sep = sms->szSepChar != nullptr ? sms->szSepChar : "";
    std::string user = knotify::UrlEncode(sms->szUser ? sms->szUser : "");
    std::string pass = knotify::UrlEncode(sms->szPasswd ? sms->szPasswd : "");
    std::string body = knotify::UrlEncodeText(text, sep);
    std::string url = sms->szTemplate ? std::string(sms->szTemplate).substr(0, 2047) : "";
    // The debug log shows the URL with the password masked.
    std::string shown = url;
    bool ok = knotify::ReplaceFirst(&url, "@@USER@@", user) && knotify::ReplaceFirst(&url, "@@PASS@@", pass) &&
              knotify::ReplaceFirst(&url, "@@TEXT@@", body) && knotify::ReplaceFirst(&shown, "@@USER@@", user) &&
              knotify::ReplaceFirst(&shown, "@@PASS@@", "********") && knotify::ReplaceFirst(&shown, "@@TEXT@@", body);
    explicit_bzero(pass.data(), pass.size());
    // wget reads a URL a line: a line break from the template or separator
    // would have it fetch a second URL.
    if (ok && ktext::HasControl(url)) {
        syslog(LOG_ERR, "%s:%d The SMS template or separator holds a control character.", KLIB_SRC, __LINE__);
        explicit_bzero(url.data(), url.size());
        return;
    }
    if (!ok) {
        syslog(LOG_ERR, "%s:%d Failed to replace URL template.", KLIB_SRC, __LINE__);
        explicit_bzero(url.data(), url.size());
        return;
    }
    bool second = sms->szPhone2 != nullptr && sms->szPhone2[0] != '\0';
    std::string phone2 = second ? SmsPhone(sms->szPhone2, prefixMode, "sms_phone2_prefix") : "";
    std::string phone1 = SmsPhone(sms->szPhone1, prefixMode, "sms_phone1_prefix");
    // Phone 1's failure keeps phone 2 from being sent.
    if (SmsPhoneSend(url, shown, phone1, "1st") && second) SmsPhoneSend(url, shown, phone2, "2nd");
    explicit_bzero(url.data(), url.size());
}

} // namespace

void KESTSmsSendMessage(const char *szTag, KLIBSZHASH **ppHash, const KESTSMS *pSms, int kind, int prefixMode)
{
    KESTSMS own = {};
    if (pSms == nullptr) {
        if (KESTSmsGet(&own) != 0) {
            syslog(LOG_ERR, "%s:%d Failed to get SMS setting.", KLIB_SRC, __LINE__);
            return;
        }
    } else if (!SmsCopy(pSms, &own)) {
        syslog(LOG_ERR, "%s:%d errno=%d/%m, calloc failed", KLIB_SRC, __LINE__, errno);
        KESTSmsFree(&own);
        return;
    }
    SmsSend(szTag, ppHash, &own, kind, prefixMode);
    KESTSmsFree(&own);
}
