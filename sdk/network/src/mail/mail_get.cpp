/*
 * Loads the mail settings from the configuration file into a record whose texts are heap copies,
 * to be released with KESTMailFree. The keys are read in a chain through one buffer: the first
 * failure skips the rest, and the partly filled record is released.
 */
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <syslog.h>

#include "kest/cipher.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/mail.h"
#include "notify_internal.h"

// One key into a cleared 256-byte buffer; false after the key's log line.
static bool MailKey(const char *szKey, const char *szLog, char (&buf)[256])
{
    std::memset(buf, 0, sizeof buf);
    if (KLIBCFileGetKeyValue(knotify::kKestInfo, szKey, buf, sizeof buf, 0) >= 0) return true;
    // szLog is itself the format, so it must take exactly a string and an int, in that order.
    if (szLog != nullptr)
        syslog(LOG_ERR, szLog, KLIB_SRC, __LINE__);
    else
        syslog(LOG_ERR, "%s (%d) Failed to get %s setting.", KLIB_SRC, __LINE__, szKey);
    return false;
}

// The port as a decimal number; 25 for none, 0 or one out of range.
static int MailPort(const char *szText)
{
    int port = 0;
    // from_chars leaves port at 0 when there are no leading digits or the number overflows an int.
    // So "587" gives 587, while "", "abc" and "70000" give 25.
    std::from_chars(szText, szText + std::strlen(szText), port);
    return port > 0 && port <= 65535 ? port : 25;
}

int KESTMailGet(KESTMAIL *pMail)
{
    if (pMail == nullptr) {
        syslog(LOG_ERR, "%s (%d) Bad parameter.", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // Old pointers are dropped, not freed, so do not pass a filled record. The zeroes let
    // KESTMailFree run after a failure at any key, and leave szTemplateDir null, which selects the
    // default templates.
    std::memset(pMail, 0, sizeof *pMail);
    char buf[256];
    bool ok = MailKey("eventsmtp", "%s (%d) Failed to get SMTP server setting.", buf) && knotify::DupText(&pMail->szSmtp, buf);
    if (ok && (ok = MailKey("eventport", "%s (%d) Failed to get SMTP port setting.", buf))) pMail->port = MailPort(buf);
    if (ok && (ok = MailKey("eventauth", "%s (%d) Failed to get SMTP auth setting.", buf)))
        pMail->auth = strcasecmp(buf, "yes") == 0;
    ok = ok && MailKey("eventuser", "%s (%d) Failed to get SMTP auth user.", buf) && knotify::DupText(&pMail->szUser, buf);
    if (ok && (ok = MailKey("eventpasscrypted", "%s (%d) Failed to get SMTP auth pass.", buf))) {
        char plain[4097] = {};
        // The password is stored encrypted. The decrypted text lives in this local buffer only
        // until it is copied, and is wiped whether or not that worked.
        if (KLIBCryptSzDecrypt(buf, plain, sizeof plain) == nullptr) {
            syslog(LOG_ERR, "%s:%d KLIBCryptSzDecrypt failed", KLIB_SRC, __LINE__);
            ok = false;
        } else {
            ok = knotify::DupText(&pMail->szPass, plain);
        }
        explicit_bzero(plain, sizeof plain);
    }
    if (ok && (ok = MailKey("eventusessl", "%s (%d) Failed to get SMTP auth setting.", buf)))
        pMail->ssl = strcasecmp(buf, "yes") == 0;
    ok = ok && MailKey("eventmail1", nullptr, buf) && knotify::DupText(&pMail->szMail1, buf);
    ok = ok && MailKey("eventmail2", nullptr, buf) && knotify::DupText(&pMail->szMail2, buf);
    ok = ok && MailKey("eventsubjectprefix", "%s (%d) Failed to get notification mail subject prefix.", buf) &&
         knotify::DupText(&pMail->szSubjectPrefix, buf);
    // Still needed although MailKey clears the buffer: if the chain stopped at the password, its
    // encrypted text is still here.
    explicit_bzero(buf, sizeof buf);
    if (!ok) {
        KESTMailFree(pMail);
        return -1;
    }
    return 0;
}
