/*
 * Carries one template section through a private temporary file: PrivateTemp makes the folder and
 * the file name, CopySection extracts the section into that file, and ReadTemp loads the text
 * back. The TempGuard passes through the first two steps and removes the file only after
 * CopySection has really made it. Each step logs with the LogAt it is given, so the log names the
 * caller's place. DupText and ReplaceText set the malloc'd text fields of records.
 */
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "kestcore/file_lines.h"
#include "kestcore/file_rewrite.h"
#include "kestcore/tmp_dir.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/mail.h"
#include "notify_internal.h"

namespace knotify {

void LogLine(const LogAt &at, const char *fmt, ...)
{
    // Longer messages are cut to 2047 bytes.
    char text[2048];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (at.colon)
        syslog(LOG_ERR, "%s:%d %s", at.src, at.line, text);
    else
        syslog(LOG_ERR, "%s (%d) %s", at.src, at.line, text);
}

bool PrivateTemp(const LogAt &at, const char *szPrefix, kfile::PrivateTmpDir *dir, std::string *name, TempGuard *tmp)
{
    if (dir->Make(szPrefix) != 0) {
        LogLine(at, "Failed to open %s. (%s)", szPrefix, strerror(errno));
        KLIB_ERR(ERR_OPEN_FAILED);
        return false;
    }
    // The slash stays in base: "/tmp/abc" gives "/abc", and the name becomes the folder's path
    // followed by "/abc.XXXXXX".
    const char *base = std::strrchr(szPrefix, '/');
    *name = dir->Path() + (base != nullptr ? base : "/") + ".XXXXXX";
    // The guard borrows the string's buffer, so *name must outlive the guard and must not be
    // reassigned or grown meanwhile.
    tmp->name = name->c_str();
    return true;
}

bool CopySection(const LogAt &at, const std::string &path, bool pathFits, const char *szTag, bool sms, char *szTmp,
                 TempGuard *tmp)
{
    kfile::LineReader in;
    // No system call has failed in this case, so errno is set by hand to give the log line a
    // reason.
    if (!pathFits) errno = ENAMETOOLONG;
    if (!pathFits || !in.Open(path.c_str())) {
        LogLine(at, "Failed to open %s. (%s)", path.c_str(), strerror(errno));
        KLIB_ERR(ERR_OPEN_FAILED);
        return false;
    }
    FILE *out = KLIBCFileTempFileOpen(szTmp);
    if (out == nullptr) {
        LogLine(at, "Failed to open %s. (%s)", szTmp, strerror(errno));
        return false;
    }
    // From here on the file exists, and the guard removes it even when a later step fails.
    tmp->made = true;
    SectionScanner scan(szTag);
    std::string_view line, text;
    bool ok = true, ended = false;
    while (ok && !ended && in.Next(&line)) {
        SectionScanner::Step step = scan.Feed(line);
        if (step == SectionScanner::kEnd) ended = true;
        if (step != SectionScanner::kLine) continue;
        std::string piece;
        // Mail lines keep their place even when blank: "Hi \r\n" is written as "Hi\n", and an
        // empty line as "\n".
        if (!sms)
            piece = std::string(TrimTail(line)) + "\n";
        else if (SmsLineText(line, &text))
            piece = text;
        else
            continue;
        if (!kfile::Put(out, piece)) {
            LogLine(at, "Failed to write [%s] to file. (%s)", piece.c_str(), strerror(errno));
            ok = false;
        }
    }
    // Buffered bytes may reach the disk only now, so a full disk can show up first at fclose.
    if (fclose(out) != 0) ok = false;
    if (!ok || in.Failed()) {
        KLIB_ERR(ERR_WRITE_FAILED);
        return false;
    }
    // Tested last, so a missing section is reported only after the whole template was read without
    // an error.
    if (!scan.Found()) {
        KLIB_ERR(ERR_NOT_FOUND);
        return false;
    }
    return true;
}

bool ReadTemp(const LogAt &at, const char *szTmp, std::string *text)
{
    kfile::Fd fd(kfile::OpenRead(szTmp));
    if (fd.get() < 0) {
        LogLine(at, "Failed to open %s. (%s)", szTmp, strerror(errno));
        KLIB_ERR(ERR_OPEN_FAILED);
        return false;
    }
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) {
        LogLine(at, "Failed to stat file. (%s)", strerror(errno));
        KLIB_ERR(ERR_STAT_FAILED);
        return false;
    }
    // The extra byte keeps the request above zero for an empty file, where calloc(0) could return
    // null and look like lack of memory.
    char *buf = static_cast<char *>(std::calloc(size_t(st.st_size) + 1, 1));
    if (buf == nullptr) {
        LogLine(at, "Failed to malloc(%lld).", static_cast<long long>(st.st_size));
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return false;
    }
    ssize_t got = read(fd.get(), buf, size_t(st.st_size));
    if (got == st.st_size) text->assign(buf, size_t(got));
    std::free(buf);
    // Covers a read error (-1) as well as a short read; the caller's text is left unchanged in
    // both cases.
    if (got != st.st_size) {
        if (!at.colon) MailSMTPErrorCallBack("Yee....Read mail failed. Size was not match.");
        LogLine(at, "read file failed. (%d) != (%lld)", int(got), static_cast<long long>(st.st_size));
        KLIB_ERR(ERR_READ_FAILED);
        return false;
    }
    return true;
}

// The old pointer is overwritten without being freed, so this is for fields that own no text yet;
// ReplaceText is for the others.
bool DupText(char **pField, const char *szValue)
{
    *pField = strdup(szValue);
    if (*pField == nullptr) KLIB_ERR(ERR_OUT_OF_MEMORY);
    return *pField != nullptr;
}

int ReplaceText(char **pField, const char *szValue)
{
    if (pField == nullptr || szValue == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // Copying before freeing keeps the old text when memory runs out, and lets szValue point into
    // the field itself.
    char *copy = strdup(szValue);
    if (copy == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    std::free(*pField);
    *pField = copy;
    return 0;
}

} // namespace knotify
