/*
 * Turns one tagged section of the SMS template file into finished message text.
 * KESTSmsReadByTagAndConvert copies the section to a private temporary file, SmsTagHashFill fills
 * in its tags there, and SmsText reads the result into the caller's buffer. A step runs only if
 * the one before it succeeded, and the log names the one that failed.
 */
#include <cstdio>
#include <cstring>
#include <syslog.h>

#include "kest/err.h"
#include "kest/sms.h"
#include "kestcore/tmp_dir.h"
#include "notify_internal.h"

// The SMS texts always come from the "enu" templates.
static bool SmsTemplatePath(const char *szDir, std::string *path)
{
    if (szDir == nullptr)
        *path = std::string(knotify::kDefaultTemplateDir) + "enu/mails";
    else if (std::strcmp(szDir, knotify::kCustomTemplateDir) == 0)
        *path = std::string(szDir) + "/mails";
    else
        *path = std::string(szDir) + "enu/mails";
    // A path that is too long is not cut: the false result travels to CopySection as fits.
    return path->size() < knotify::kTemplatePathMax;
}

static bool SmsText(const char *szTmp, char *szText, int cbText)
{
    if (szText == nullptr || cbText <= 0) {
        syslog(LOG_ERR, "%s:%d Bad parameter.", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return false;
    }
    std::string text;
    if (!knotify::ReadTemp({KLIB_SRC, __LINE__, true}, szTmp, &text)) return false;
    std::memset(szText, 0, size_t(cbText));
    // Longer text is cut to cbText - 1 bytes, so the 1024-byte buffer of SmsSend keeps at most
    // 1023.
    std::snprintf(szText, size_t(cbText), "%s", text.c_str());
    return true;
}

int KESTSmsReadByTagAndConvert(const char *szLang, const char *szTag, const char *szSep, char *szText,
                               int cbText, KLIBSZHASH **ppHash, const char *szTemplateDir)
{
    // Stays null when the caller brings a hash, so the free at the end touches only a hash made
    // here.
    KLIBSZHASH *own = nullptr;
    if (ppHash == nullptr) {
        own = KLIBCSzHashAlloc(512);
        if (own == nullptr) {
            syslog(LOG_ERR, "%s:%d Failed to alloc memory for hash.", KLIB_SRC, __LINE__);
            KLIB_ERR(ERR_OUT_OF_MEMORY);
            return -1;
        }
        ppHash = &own;
    }
    // The filled tags (a password among them) stay in a folder of this
    // process's: what a kill leaves there the next reader removes.
    kfile::PrivateTmpDir dir;
    std::string tmpName;
    // Declared after dir, so its destructor runs before the folder's.
    knotify::TempGuard tmp{nullptr};
    int rc = -1;
    std::string path;
    bool copied = false;
    // szLang must be given although it does not choose the template.
    if (szLang == nullptr || szTag == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameter.", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
    } else {
        bool fits = SmsTemplatePath(szTemplateDir, &path);
        // The temporary file has to come first, since CopySection writes to the name stored in
        // tmpName.
        copied = knotify::PrivateTemp({KLIB_SRC, __LINE__, true}, "/tmp/tempSMS", &dir, &tmpName, &tmp) &&
                 knotify::CopySection({KLIB_SRC, __LINE__, true}, path, fits, szTag, true, tmpName.data(), &tmp);
    }
    if (!copied) {
        syslog(LOG_ERR, "%s:%d Failed to read SMS message tag [%s].", KLIB_SRC, __LINE__, szTag ? szTag : "(null)");
    } else if (SmsTagHashFill(tmpName.c_str(), ppHash, szSep) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to convert SMS message.", KLIB_SRC, __LINE__);
    } else if (!SmsText(tmpName.c_str(), szText, cbText)) {
        syslog(LOG_ERR, "%s:%d Failed to get SMS message content from temp file.", KLIB_SRC, __LINE__);
    } else {
        rc = 0;
    }
    KLIBCSzHashFree(own);
    return rc;
}
