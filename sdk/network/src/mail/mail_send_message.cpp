/*
 * Sends a notification mail built from a tag's template, in the calling process or in a detached
 * child. Settings come from the caller or from KESTMailGet; MailSend then reads the template,
 * fills the SMTP record, loads the SMTP library at run time and hands the record over. A failed
 * step ends the attempt, and the caller is not told, as the entry point returns nothing.
 * MailSendHere holds the record, the library and any settings it loaded, and releases them in an
 * order that matters.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <syslog.h>
#include <unistd.h>

#include "kest/err.h"
#include "kest/file.h"
#include "kest/file_lock.h"
#include "kest/mail.h"
#include "kest/proc.h"
#include "notify_internal.h"

namespace {

bool Filled(const char *sz) { return sz != nullptr && *sz != '\0'; }

// The library's three operations, and the library closed on scope exit.
struct SmtpLibrary {
    void *handle = nullptr;
    KESTSMTPSENDEMAILFN send = nullptr;
    KESTSMTPFREEFN release = nullptr;
    KESTSMTPBASE64FN base64 = nullptr;
    ~SmtpLibrary()
    {
        if (handle != nullptr) dlclose(handle);
    }
    bool Load()
    {
        // RTLD_NOW makes an unresolved symbol fail here, where it is logged, instead of in the
        // middle of a send.
        handle = dlopen(KPLAT_SMTP_LIBRARY, RTLD_NOW | RTLD_GLOBAL);
        if (handle == nullptr) {
            syslog(LOG_ERR, "%s:%d dlopen failed. (%s)\n", KLIB_SRC, __LINE__, dlerror());
            return false;
        }
        // Each lookup runs only if the one before succeeded. A null base64 therefore means that
        // one of the three failed, and dlerror() still describes that one.
        send = reinterpret_cast<KESTSMTPSENDEMAILFN>(dlsym(handle, "KESTSMTPSendEmail"));
        if (send != nullptr) release = reinterpret_cast<KESTSMTPFREEFN>(dlsym(handle, "KESTSMTPFreeKESTSMTP"));
        if (release != nullptr) base64 = reinterpret_cast<KESTSMTPBASE64FN>(dlsym(handle, "SzBase64Encode"));
        if (base64 == nullptr) {
            syslog(LOG_ERR, "%s:%d dlsym failed. (%s)", KLIB_SRC, __LINE__, dlerror());
            return false;
        }
        return true;
    }
};

// The language of the templates: "maillang", or "enu".
std::string MailLanguage()
{
    char lang[8] = {};
    // A result of 0 is refused along with errors, so an empty value also falls back to "enu".
    if (KLIBCFileGetKeyValue(knotify::kKestInfo, "maillang", lang, sizeof lang, 0) <= 0 ||
        !knotify::LanguageValid(lang)) {
        syslog(LOG_ERR, "%s:%d Failed to get maillang, use enu instead. kesterr=[0x%04X]", KLIB_SRC, __LINE__,
               KLIBCErrGet());
        return "enu";
    }
    return lang;
}

// "<host> - <mailfrom>", within 128 bytes.
std::string SenderName()
{
    char from[512] = {};
    if (KLIBCFileGetKeyValue(knotify::kKestInfoDefaults, "mailfrom", from, sizeof from, 0) <= 0)
        std::snprintf(from, sizeof from, "Tovrabox");
    char sender[128];
    std::snprintf(sender, sizeof sender, "%s - %s", knotify::ShortHostname().c_str(), from);
    return sender;
}

// Subject (an encoded word built whole), body and header into the record.
bool FillTexts(KESTSMTP *smtp, const SmtpLibrary &lib, const char *szSubject, const char *szBody)
{
    // The subject may hold UTF-8, which a plain header line cannot carry, so it is sent as a
    // base64 encoded word: "Hi" becomes "=?UTF-8?B?SGk=?=".
    const char *encoded = lib.base64(szSubject, int(std::strlen(szSubject)));
    if (encoded == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to do base64 encode on subject.", KLIB_SRC, __LINE__);
        return false;
    }
    // The library keeps its text; ours is a copy.
    std::string word = std::string("=?UTF-8?B?") + encoded + "?=";
    // The three copies are checked together. Those that succeeded stay in the record, and
    // MailSendHere releases them.
    smtp->szSubject = strdup(word.c_str());
    smtp->szBody = strdup(szBody);
    smtp->szHeader = strdup("Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n");
    if (smtp->szSubject == nullptr || smtp->szBody == nullptr || smtp->szHeader == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to fill SMTP struct.", KLIB_SRC, __LINE__);
        return false;
    }
    return true;
}

void MailSend(const char *szTag, KLIBSZHASH **ppHash, const char *szRecipient, const KESTMAIL *pMail, KESTSMTP *smtp,
              SmtpLibrary *lib)
{
    std::string lang = MailLanguage();
    char subject[512] = {}, body[4096] = {};
    // The template is read before the settings are checked, so a missing tag is logged even when
    // no server is set.
    if (KESTMailReadByTagAndConvert(lang.c_str(), szTag, subject, sizeof subject, body, sizeof body, ppHash,
                                    pMail->szTemplateDir) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to get mail content.", KLIB_SRC, __LINE__);
        return;
    }
    // Without a server or a first address nothing is sent, and nothing is logged. The first
    // address is required even when szRecipient is given, as it is the sender's.
    if (!Filled(pMail->szSmtp) || !Filled(pMail->szMail1)) return;
    if (Filled(pMail->szSubjectPrefix)) {
        // 511 is the subject buffer less its terminator. A prefix of 10 bytes fits a subject of
        // 501; with one of 502 the mail goes out without the prefix. The text is joined in a
        // separate string because snprintf must not read from the buffer it writes.
        size_t len = std::strlen(pMail->szSubjectPrefix) + std::strlen(subject);
        if (len <= 511) {
            std::string joined = std::string(pMail->szSubjectPrefix) + subject;
            std::snprintf(subject, sizeof subject, "%s", joined.c_str());
        } else {
            syslog(LOG_NOTICE, "%s:%d subject with prefix is too long (>511 char).", KLIB_SRC, __LINE__);
        }
    }
    std::string sender = SenderName();
    if (KESTMailFillSMTPStruct(smtp, pMail, sender.c_str(), szRecipient) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to fill SMTP struct.", KLIB_SRC, __LINE__);
        return;
    }
    if (smtp->pTo == nullptr || smtp->pTo->szAddr == nullptr) {
        syslog(LOG_ERR, "%s:%d There is no to email.", KLIB_SRC, __LINE__);
        return;
    }
    if (smtp->pFrom == nullptr || smtp->pFrom->szAddr == nullptr) {
        syslog(LOG_ERR, "%s:%d There is no from email.", KLIB_SRC, __LINE__);
        return;
    }
    // Loading comes first because FillTexts calls the library's encoder. Both wait until the
    // addresses are known, so an incomplete setup never loads the library.
    if (!lib->Load() || !FillTexts(smtp, *lib, subject, body)) return;
    lib->send(smtp, MailSMTPErrorCallBack);
}

void MailSendHere(const char *szTag, KLIBSZHASH **ppHash, const char *szRecipient, const KESTMAIL *pMail)
{
    // Stays zeroed when the caller brings settings, so the KESTMailFree below frees nothing of the
    // caller's. If KESTMailGet fails it has already released its texts, and returning at once
    // leaks nothing.
    KESTMAIL own = {};
    if (pMail == nullptr) {
        if (KESTMailGet(&own) != 0) {
            syslog(LOG_ERR, "%s:%d Failed to get mail setting.", KLIB_SRC, __LINE__);
            return;
        }
        pMail = &own;
    }
    KESTSMTP smtp = {};
    {
        // The inner block ends the library's life after the record's release: lib.release is code
        // inside the library and must run before dlclose. When the library was not loaded, the
        // local release does the work.
        SmtpLibrary lib;
        MailSend(szTag, ppHash, szRecipient, pMail, &smtp, &lib);
        // The record's texts are released by whoever allocated by the rule.
        if (lib.release != nullptr)
            lib.release(&smtp);
        else
            knotify::SmtpRecordRelease(&smtp);
    }
    KESTMailFree(&own);
}

} // namespace

void KESTMailSendMessage(const char *szTag, KLIBSZHASH **ppHash, const char *szRecipient, const KESTMAIL *pMail,
                         int fWait)
{
    if (szTag == nullptr || *szTag == '\0') return;
    // Waiting means sending in this process, so the caller is held up until the attempt ends and
    // sees what was put into its hash.
    if (fWait != 0) {
        MailSendHere(szTag, ppHash, szRecipient, pMail);
        return;
    }
    // True only in the child; the caller returns here without learning how the send went. Changes
    // to the hash stay in the child's memory.
    if (!knotify::DetachChild()) return;
    MailSendHere(szTag, ppHash, szRecipient, pMail);
    // Not exit(): the caller's exit handlers are not the child's to run.
    _exit(0);
}
