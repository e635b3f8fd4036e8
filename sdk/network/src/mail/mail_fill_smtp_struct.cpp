/*
 * Turns mail settings, a sender name and an optional recipient into the record the SMTP library
 * sends from. Texts are checked before anything is copied, so a bad parameter leaves the record
 * untouched. From then on a single ok flag carries any allocation failure to one exit, which
 * releases what was filled.
 */
#include <cstdlib>
#include <cstring>
#include <syslog.h>

#include "kest/err.h"
#include "kest/mail.h"
#include "notify_internal.h"

// Whether a text may reach the SMTP dialogue: no line break, and (but in a
// password) no other control byte, so nothing can add a header or a command.
static bool SmtpTextOk(const char *sz, bool password)
{
    // A null text passes, as optional settings may be absent. The bytes are read as unsigned so
    // that UTF-8 bytes from 0x80 up are not taken for control bytes.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(sz); sz && *p; ++p)
        if (*p == '\r' || *p == '\n' || (!password && (*p < 0x20 || *p == 0x7f))) return false;
    return true;
}

static bool NonEmpty(const char *sz) { return sz != nullptr && *sz != '\0'; }

// A zeroed node; its address (and name) copied when given.
static KESTSMTPADDR *SmtpNode(const char *szAddr, const char *szName)
{
    auto *node = static_cast<KESTSMTPADDR *>(std::calloc(1, sizeof(KESTSMTPADDR)));
    if (node == nullptr) return nullptr;
    // A null address is allowed and gives a node without one; callers must check szAddr. As calloc
    // nulled both pointers, the clean-up below works whichever copy failed.
    if ((szAddr != nullptr && (node->szAddr = strdup(szAddr)) == nullptr) ||
        (szName != nullptr && (node->szName = strdup(szName)) == nullptr)) {
        std::free(node->szAddr);
        std::free(node);
        return nullptr;
    }
    return node;
}

static bool SmtpCopy(char **pField, const char *szValue)
{
    return (*pField = strdup(szValue)) != nullptr;
}

int KESTMailFillSMTPStruct(KESTSMTP *pSmtp, const KESTMAIL *pMail, const char *szSender, const char *szRecipient)
{
    if (pSmtp == nullptr || pMail == nullptr || szSender == nullptr) {
        syslog(LOG_ERR, "%s (%d) Bad parameter.", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (!NonEmpty(pMail->szSmtp)) {
        syslog(LOG_ERR, "%s (%d) SMTP server can't be empty.", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (!SmtpTextOk(pMail->szSmtp, false) || !SmtpTextOk(pMail->szUser, false) || !SmtpTextOk(pMail->szPass, true) ||
        !SmtpTextOk(szRecipient, false) || !SmtpTextOk(pMail->szMail1, false) || !SmtpTextOk(pMail->szMail2, false)) {
        syslog(LOG_ERR, "%s (%d) Bad parameter.", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // The sender name is repaired rather than refused: each control byte becomes a blank, so
    // "box\nA" is sent as "box A".
    std::string sender(szSender);
    for (char &c : sender)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';

    // The record's pointers are overwritten without being freed, so it must come in zeroed.
    bool ok = SmtpCopy(&pSmtp->szServer, pMail->szSmtp);
    pSmtp->port = pMail->port;
    pSmtp->auth = pMail->auth;
    // Without auth the user and password are not copied, even when the settings hold them.
    if (ok && pMail->auth && pMail->szUser != nullptr) ok = SmtpCopy(&pSmtp->szUser, pMail->szUser);
    if (ok && pMail->auth && pMail->szPass != nullptr) ok = SmtpCopy(&pSmtp->szPass, pMail->szPass);
    pSmtp->ssl = pMail->ssl;
    if (!ok) {
        syslog(LOG_ERR, "%s (%d) Failed to calloc().", KLIB_SRC, __LINE__);
    } else {
        // Sender and recipient prefer opposite sources and fall back on each other's. With szMail1
        // "a" and szRecipient "b" the mail goes from a to b; with only one of them set, that
        // address serves as both. With neither, the node has no address and the call still
        // succeeds.
        const char *from = NonEmpty(pMail->szMail1) ? pMail->szMail1 : NonEmpty(szRecipient) ? szRecipient : nullptr;
        if ((pSmtp->pFrom = SmtpNode(from, sender.c_str())) == nullptr) {
            syslog(LOG_ERR, "%s (%d) Failed to malloc pFrom.", KLIB_SRC, __LINE__);
            ok = false;
        }
    }
    if (ok) {
        const char *to = NonEmpty(szRecipient) ? szRecipient : NonEmpty(pMail->szMail1) ? pMail->szMail1 : nullptr;
        if ((pSmtp->pTo = SmtpNode(to, nullptr)) == nullptr) {
            syslog(LOG_ERR, "%s (%d) Failed to malloc pTo.", KLIB_SRC, __LINE__);
            // szMail2 counts only when no recipient was given and szMail1 is set; the list is then
            // szMail2, szMail1.
            ok = false;
        } else if (!NonEmpty(szRecipient) && NonEmpty(pMail->szMail1) && NonEmpty(pMail->szMail2)) {
            // The second address goes in front of the first.
            KESTSMTPADDR *second = SmtpNode(pMail->szMail2, nullptr);
            if (second == nullptr) {
                syslog(LOG_ERR, "%s (%d) Failed to calloc().", KLIB_SRC, __LINE__);
                ok = false;
            } else {
                second->pNext = pSmtp->pTo;
                pSmtp->pTo = second;
            }
        }
    }
    if (!ok) {
        knotify::SmtpRecordRelease(pSmtp);
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    return 0;
}
