#include <cerrno>
#include <cstdio>
#include <cstring>
#include <syslog.h>

#include "kestcore/file_lines.h"
#include "kestcore/file_rewrite.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/mail.h"
#include "notify_internal.h"

// The template file of the language; false when the path would not fit its
// 128 bytes (it is never cut).
static bool MailTemplatePath(const char *szLang, const char *szDir, std::string *path)
{
    if (szDir == nullptr)
        *path = std::string(knotify::kDefaultTemplateDir) + szLang + "/mails";
    else if (std::strcmp(szDir, knotify::kCustomTemplateDir) == 0)
        *path = std::string(szDir) + "/mails";
    else
        *path = std::string(szDir) + szLang + "/mails";
    return path->size() < knotify::kTemplatePathMax;
}

// Copies the tag's section, each line trimmed and ended by "\n", into the
// temporary file; false after its log.
static bool MailCopySection(const char *szLang, const char *szTag, const char *szDir, knotify::TempGuard *tmp,
                            char *szTmp)
{
    if (szTag == nullptr || !knotify::LanguageValid(szLang)) {
        syslog(LOG_ERR, "%s (%d) bad parameter.", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return false;
    }
    std::string path;
    kfile::LineReader in;
    if (!MailTemplatePath(szLang, szDir, &path)) {
        errno = ENAMETOOLONG;
    } else if (in.Open(path.c_str())) {
        FILE *out = KLIBCFileTempFileOpen(szTmp);
        if (out == nullptr) {
            syslog(LOG_ERR, "%s (%d) Failed to open %s. (%s)", KLIB_SRC, __LINE__, szTmp, strerror(errno));
            return false;
        }
        tmp->made = true;
        knotify::SectionScanner scan(szTag);
        std::string_view line;
        bool ok = true, ended = false;
        while (ok && !ended && in.Next(&line)) {
            knotify::SectionScanner::Step step = scan.Feed(line);
            if (step == knotify::SectionScanner::kEnd) ended = true;
            if (step != knotify::SectionScanner::kLine) continue;
            std::string text(knotify::TrimTail(line));
            if (!kfile::Put(out, text + "\n")) {
                syslog(LOG_ERR, "%s (%d) Failed to write [%s] to file. (%s)", KLIB_SRC, __LINE__, text.c_str(),
                       strerror(errno));
                ok = false;
            }
        }
        if (fclose(out) != 0) ok = false;
        if (!ok || in.Failed() || !scan.Found()) {
            KLIB_ERR(ok && !in.Failed() ? ERR_NOT_FOUND : ERR_WRITE_FAILED);
            return false;
        }
        return true;
    }
    syslog(LOG_ERR, "%s (%d) Failed to open %s. (%s)", KLIB_SRC, __LINE__, path.c_str(), strerror(errno));
    KLIB_ERR(ERR_OPEN_FAILED);
    return false;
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
    long long size = 0;
    long got = 0;
    switch (knotify::ReadWhole(szTmp, &text, &size, &got)) {
    case knotify::kReadOk:
        break;
    case knotify::kReadOpen:
        syslog(LOG_ERR, "%s (%d) Failed to open %s. (%s)", KLIB_SRC, __LINE__, szTmp, strerror(errno));
        KLIB_ERR(ERR_OPEN_FAILED);
        return false;
    case knotify::kReadStat:
        syslog(LOG_ERR, "%s (%d) Failed to stat file. (%s)", KLIB_SRC, __LINE__, strerror(errno));
        KLIB_ERR(ERR_STAT_FAILED);
        return false;
    case knotify::kReadAlloc:
        syslog(LOG_ERR, "%s (%d) Failed to malloc(%lld).", KLIB_SRC, __LINE__, size);
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return false;
    case knotify::kReadShort:
        MailSMTPErrorCallBack("Yee....Read mail failed. Size was not match.");
        syslog(LOG_ERR, "%s (%d) read file failed. (%d) != (%lld)", KLIB_SRC, __LINE__, int(got), size);
        KLIB_ERR(ERR_READ_FAILED);
        return false;
    }
    std::memset(szSubject, 0, size_t(cbSubject));
    std::memset(szBody, 0, size_t(cbBody));
    std::string subject, body;
    if (!knotify::MailSplit(text, &subject, &body)) {
        syslog(LOG_ERR, "%s (%d) Bad email format.\n%s", KLIB_SRC, __LINE__, text.c_str());
        KLIB_ERR(ERR_BAD_FORMAT);
        return false;
    }
    std::snprintf(szSubject, size_t(cbSubject), "%s", subject.c_str());
    std::snprintf(szBody, size_t(cbBody), "%s", body.c_str());
    return true;
}

int KESTMailReadByTagAndConvert(const char *szLang, const char *szTag, char *szSubject, int cbSubject,
                                char *szBody, int cbBody, KLIBSZHASH **ppHash, const char *szTemplateDir)
{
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
    char szTmp[] = "/tmp/tempmail.XXXXXX";
    knotify::TempGuard tmp{szTmp};
    int rc = -1;
    if (!MailCopySection(szLang, szTag, szTemplateDir, &tmp, szTmp)) {
        MailSMTPErrorCallBack("Failed to found mail tag");
        syslog(LOG_ERR, "%s (%d) Failed to read mail tag [%s].", KLIB_SRC, __LINE__, szTag ? szTag : "(null)");
    } else if (MailTagHashFill(szTmp, ppHash) != 0) {
        MailSMTPErrorCallBack("Failed to convert mail content.");
        syslog(LOG_ERR, "%s (%d) Failed to convert mail.", KLIB_SRC, __LINE__);
    } else if (!MailSubjectAndBody(szTmp, szSubject, cbSubject, szBody, cbBody)) {
        syslog(LOG_ERR, "%s (%d) Failed to get subject and content from temp file.", KLIB_SRC, __LINE__);
    } else {
        rc = 0;
    }
    KLIBCSzHashFree(own);
    return rc;
}
