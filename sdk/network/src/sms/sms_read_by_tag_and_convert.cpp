#include <cerrno>
#include <cstdio>
#include <cstring>
#include <syslog.h>

#include "kestcore/file_lines.h"
#include "kestcore/file_rewrite.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/sms.h"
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
    return path->size() < knotify::kTemplatePathMax;
}

// Writes the text after "Subject: " of each section line, as it stands, into
// the temporary file; false after its log.
static bool SmsCopySection(const char *szLang, const char *szTag, const char *szDir, knotify::TempGuard *tmp,
                           char *szTmp)
{
    if (szLang == nullptr || szTag == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameter.", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return false;
    }
    std::string path;
    kfile::LineReader in;
    if (!SmsTemplatePath(szDir, &path)) {
        errno = ENAMETOOLONG;
    } else if (in.Open(path.c_str())) {
        FILE *out = KLIBCFileTempFileOpen(szTmp);
        if (out == nullptr) {
            syslog(LOG_ERR, "%s:%d Failed to open %s. (%s)", KLIB_SRC, __LINE__, szTmp, strerror(errno));
            return false;
        }
        tmp->made = true;
        knotify::SectionScanner scan(szTag);
        std::string_view line, text;
        bool ok = true, ended = false;
        while (ok && !ended && in.Next(&line)) {
            knotify::SectionScanner::Step step = scan.Feed(line);
            if (step == knotify::SectionScanner::kEnd) ended = true;
            if (step != knotify::SectionScanner::kLine || !knotify::SmsLineText(line, &text)) continue;
            if (!kfile::Put(out, text)) {
                syslog(LOG_ERR, "%s:%d Failed to write [%s] to file. (%s)", KLIB_SRC, __LINE__,
                       std::string(text).c_str(), strerror(errno));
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
    syslog(LOG_ERR, "%s:%d Failed to open %s. (%s)", KLIB_SRC, __LINE__, path.c_str(), strerror(errno));
    KLIB_ERR(ERR_OPEN_FAILED);
    return false;
}

static bool SmsText(const char *szTmp, char *szText, int cbText)
{
    if (szText == nullptr || cbText <= 0) {
        syslog(LOG_ERR, "%s:%d Bad parameter.", KLIB_SRC, __LINE__);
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
        syslog(LOG_ERR, "%s:%d Failed to open %s. (%s)", KLIB_SRC, __LINE__, szTmp, strerror(errno));
        KLIB_ERR(ERR_OPEN_FAILED);
        return false;
    case knotify::kReadStat:
        syslog(LOG_ERR, "%s:%d Failed to stat file. (%s)", KLIB_SRC, __LINE__, strerror(errno));
        KLIB_ERR(ERR_STAT_FAILED);
        return false;
    case knotify::kReadAlloc:
        syslog(LOG_ERR, "%s:%d Failed to malloc(%lld).", KLIB_SRC, __LINE__, size);
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return false;
    case knotify::kReadShort:
        syslog(LOG_ERR, "%s:%d read file failed. (%d) != (%lld)", KLIB_SRC, __LINE__, int(got), size);
        KLIB_ERR(ERR_READ_FAILED);
        return false;
    }
    std::memset(szText, 0, size_t(cbText));
    std::snprintf(szText, size_t(cbText), "%s", text.c_str());
    return true;
}

int KESTSmsReadByTagAndConvert(const char *szLang, const char *szTag, const char *szSep, char *szText,
                               int cbText, KLIBSZHASH **ppHash, const char *szTemplateDir)
{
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
    char szTmp[] = "/tmp/tempSMS.XXXXXX";
    knotify::TempGuard tmp{szTmp};
    int rc = -1;
    if (!SmsCopySection(szLang, szTag, szTemplateDir, &tmp, szTmp)) {
        syslog(LOG_ERR, "%s:%d Failed to read SMS message tag [%s].", KLIB_SRC, __LINE__, szTag ? szTag : "(null)");
    } else if (SmsTagHashFill(szTmp, ppHash, szSep) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to convert SMS message.", KLIB_SRC, __LINE__);
    } else if (!SmsText(szTmp, szText, cbText)) {
        syslog(LOG_ERR, "%s:%d Failed to get SMS message content from temp file.", KLIB_SRC, __LINE__);
    } else {
        rc = 0;
    }
    KLIBCSzHashFree(own);
    return rc;
}
