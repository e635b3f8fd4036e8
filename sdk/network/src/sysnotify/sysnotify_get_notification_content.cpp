/*
 * Looks up the subject and body of one tag in a file of notification texts. Lines are fed to a
 * CustomContent until it wants no more or the file ends, and what it collected is then copied to
 * the caller's buffers.
 */
#include <cstdio>
#include <syslog.h>

#include "kestcore/file_lines.h"
#include "kest/err.h"
#include "kest/sysnotify.h"
#include "notify_internal.h"

int KESTSysNotifyGetNotificationContent(const char *szFile, const char *szTag, char *szSubject, int cbSubject,
                                        char *szBody, int cbBody)
{
    if (szFile == nullptr || szTag == nullptr || szSubject == nullptr || szBody == nullptr || cbSubject <= 0 ||
        cbBody <= 0) {
        syslog(LOG_ERR, "%s (%d) bad parameter.", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    kfile::LineReader in;
    if (!in.Open(szFile)) {
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    // The caller's body so far stays in front, as the appends kept it.
    knotify::CustomContent content(szTag, size_t(cbSubject), size_t(cbBody));
    std::string_view line;
    while (in.Next(&line) && content.Feed(line)) {
    }
    if (!content.Found()) {
        KLIB_ERR(ERR_NOT_FOUND);
        return -1;
    }
    // An entry without a subject leaves the caller's szSubject as it was.
    if (content.SawSubject())
        std::snprintf(szSubject, size_t(cbSubject), "%s", content.Subject().c_str());
    // szBody is read as well as written, so it must hold a terminated string: "ab" with "cd" found
    // becomes "abcd", cut to cbBody - 1 bytes.
    std::string body = std::string(szBody) + content.Body();
    std::snprintf(szBody, size_t(cbBody), "%s", body.c_str());
    return 0;
}
