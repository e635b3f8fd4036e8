/*
 * Produces the subject and body of one mail from its template. The tag's section is copied to a
 * private temporary file, MailTagHashFill fills in its tags using the hash, and the result is read
 * back and split into the caller's buffers. Each stage runs only if the one before it succeeded,
 * and rc stays -1 until the last has.
 */
#include <cstdio>
#include <cstring>
#include <syslog.h>

#include "kest/err.h"
#include "kest/mail.h"
#include "kestcore/tmp_dir.h"
#include "notify_internal.h"

// The template file of the language; false when the path would not fit its
// 128 bytes (it is never cut).
static bool MailTemplatePath(const char *szLang, const char *szDir, std::string *path)
{
    // No slash is put between folder and language, so a folder passed in must end with one: "/x/"
    // and "enu" give "/x/enu/mails". The custom folder has no language level.
    if (szDir == nullptr)
        *path = std::string(knotify::kDefaultTemplateDir) + szLang + "/mails";
    else if (std::strcmp(szDir, knotify::kCustomTemplateDir) == 0)
        *path = std::string(szDir) + "/mails";
    else
        *path = std::string(szDir) + szLang + "/mails";
    return path->size() < knotify::kTemplatePathMax;
}

// Reads the filled file and splits it into the caller's buffers; false after
// its logs.
static bool MailSubjectAndBody(const char *szTmp, char *szSubject, int cbSubject, char *szBody, int cbBody)
{
    if (szSubject == nullptr || szBody == nullptr || cbSubject <= 0 || cbBody <= 0) {
        syslog(LOG_ERR, "%s (%d) Bad parameter.", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return false;
    }
    std::string text;
    if (!knotify::ReadTemp({KLIB_SRC, __LINE__, false}, szTmp, &text)) return false;
    // Cleared before the split, so badly formatted text leaves two empty strings. Failures before
    // this point leave the buffers as they were.
    std::memset(szSubject, 0, size_t(cbSubject));
    std::memset(szBody, 0, size_t(cbBody));
    std::string subject, body;
    if (!knotify::MailSplit(text, &subject, &body)) {
        syslog(LOG_ERR, "%s (%d) Bad email format.\n%s", KLIB_SRC, __LINE__, text.c_str());
        KLIB_ERR(ERR_BAD_FORMAT);
        return false;
    }
    // A text longer than its buffer is cut to fit, always with a terminator.
    std::snprintf(szSubject, size_t(cbSubject), "%s", subject.c_str());
    std::snprintf(szBody, size_t(cbBody), "%s", body.c_str());
    return true;
}

int KESTMailReadByTagAndConvert(const char *szLang, const char *szTag, char *szSubject, int cbSubject,
                                char *szBody, int cbBody, KLIBSZHASH **ppHash, const char *szTemplateDir)
{
    // Stands in when the caller passes no hash. Only this one is freed at the end; a caller's
    // hash, with whatever the conversion put in it, stays the caller's.
    KLIBSZHASH *own = nullptr;
    if (ppHash == nullptr) {
        own = KLIBCSzHashAlloc(512);
        if (own == nullptr) {
            syslog(LOG_ERR, "%s (%d) Failed to alloc memory for hash.", KLIB_SRC, __LINE__);
            KLIB_ERR(ERR_OUT_OF_MEMORY);
            return -1;
        }
        ppHash = &own;
    }
    // The filled tags (a password among them) stay in a folder of this
    // process's: what a kill leaves there the next reader removes.
    kfile::PrivateTmpDir dir;
    // Destruction runs in reverse order of declaration, so the guard goes first, while the name
    // and the folder still exist. Keep the three in this order.
    std::string tmpName;
    knotify::TempGuard tmp{nullptr};
    int rc = -1;
    std::string path;
    bool copied = false;
    if (szTag == nullptr || !knotify::LanguageValid(szLang)) {
        syslog(LOG_ERR, "%s (%d) bad parameter.", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
    } else {
        // A path that is too long is not refused here; the flag goes to CopySection along with the
        // path.
        bool fits = MailTemplatePath(szLang, szTemplateDir, &path);
        copied = knotify::PrivateTemp({KLIB_SRC, __LINE__, false}, "/tmp/tempmail", &dir, &tmpName, &tmp) &&
                 knotify::CopySection({KLIB_SRC, __LINE__, false}, path, fits, szTag, false, tmpName.data(), &tmp);
    }
    // Bad parameters end up here too, with copied still false, which is why szTag may be null in
    // the log line.
    if (!copied) {
        MailSMTPErrorCallBack("Failed to found mail tag");
        syslog(LOG_ERR, "%s (%d) Failed to read mail tag [%s].", KLIB_SRC, __LINE__, szTag ? szTag : "(null)");
    } else if (MailTagHashFill(tmpName.c_str(), ppHash) != 0) {
        MailSMTPErrorCallBack("Failed to convert mail content.");
        syslog(LOG_ERR, "%s (%d) Failed to convert mail.", KLIB_SRC, __LINE__);
    } else if (!MailSubjectAndBody(tmpName.c_str(), szSubject, cbSubject, szBody, cbBody)) {
        syslog(LOG_ERR, "%s (%d) Failed to get subject and content from temp file.", KLIB_SRC, __LINE__);
    } else {
        rc = 0;
    }
    // Read again here rather than remembered, because the conversion was given its address and may
    // have changed it.
    KLIBCSzHashFree(own);
    return rc;
}
