/*
 * Checks, opens and cuts up the layer status file. The file is accepted only as a regular file
 * owned by root that group and others cannot write; one of another owner or kind is first moved
 * aside. ParsedEntriesScanFn walks the entries under the layer lock and hands the parsed ones to a
 * callback. The two cut functions split a raw line into views of it, so the line must outlive
 * their results.
 */
#include <cerrno>
#include <cstdio>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "kest/err.h"
#include "kestcore/move_aside.h"
#include "vspace_internal.h"

namespace kvspace {

// Mode 0644 passes; 0664 is refused, because 0664 & 0022 is 0020.
static bool StatusFileTrusted(const struct stat &st)
{
    // Its device names reach device-mapper commands: root's words only.
    return S_ISREG(st.st_mode) && st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool ForeignMoveAside(const char *szSrc, const char *szFile)
{
    struct stat st;
    // lstat looks at a link itself, so the link is moved and not its target. A regular file of
    // root with loose mode bits is left in place for StatusFileTrusted to refuse.
    if (lstat(szFile, &st) != 0 || (S_ISREG(st.st_mode) && st.st_uid == 0))
        return false;
    return kfile::MoveAside(szFile, szSrc, "was not a file of root");
}

// Gives 1 for a usable file, 0 for none and -1 for a refused or failing one. A file just moved
// aside counts as none.
int StatusFileCheck(const char *szSrc, const char *szFile)
{
    ForeignMoveAside(szSrc, szFile);
    struct stat st;
    if (lstat(szFile, &st) != 0) {
        if (errno == ENOENT)
            return 0;
        syslog(LOG_ERR, "%s:%d failed to lstat %s, errno=%m", szSrc, __LINE__, szFile);
        KLIBCErrSet(ERR_SYSTEM, szSrc, __LINE__);
        return -1;
    }
    if (!StatusFileTrusted(st)) {
        syslog(LOG_ERR, "%s:%d refused %s: not a regular file that only root writes", szSrc, __LINE__, szFile);
        KLIBCErrSet(ERR_ACCESS_DENIED, szSrc, __LINE__);
        return -1;
    }
    return 1;
}

int StatusFileOpen(const char *szSrc, const char *szFile)
{
    ForeignMoveAside(szSrc, szFile);
    // O_NOFOLLOW turns a link into ELOOP, and O_NONBLOCK keeps a FIFO from hanging the open.
    int fd = open(szFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP) {
            syslog(LOG_ERR, "%s:%d refused %s: not a regular file that only root writes", szSrc, __LINE__, szFile);
            KLIBCErrSet(ERR_ACCESS_DENIED, szSrc, __LINE__);
            errno = EACCES;
        }
        return -1;
    }
    struct stat st;
    // Checked on the open descriptor, so the file judged is the file read.
    if (fstat(fd, &st) != 0 || !StatusFileTrusted(st)) {
        close(fd);
        syslog(LOG_ERR, "%s:%d refused %s: not a regular file that only root writes", szSrc, __LINE__, szFile);
        KLIBCErrSet(ERR_ACCESS_DENIED, szSrc, __LINE__);
        // Set last, since close and syslog may change errno; EntriesRead takes ENOENT alone as an
        // absent file.
        errno = EACCES;
        return -1;
    }
    return fd;
}

bool StatusEntryCut(std::string_view line, std::string_view *entry)
{
    size_t eq = line.find('=');
    if (eq == std::string_view::npos)
        return false;
    std::string_view e = line.substr(eq + 1);
    if (!e.empty() && e.front() == '"')
        e.remove_prefix(1);
    // The newline comes last, so it must go before the closing quote can be seen: k="v" plus a
    // newline leaves v.
    if (!e.empty() && e.back() == '\n')
        e.remove_suffix(1);
    if (!e.empty() && e.back() == '"')
        e.remove_suffix(1);
    *entry = e;
    return true;
}

int ParsedEntriesScanFn(const char *szSrc, bool (*each)(void *ctx, KLIBSZHASH *pHash), void *ctx)
{
    FILE *lock = nullptr;
    FILE *fp = KESTVirtualSpaceLayerOpen(&lock, "r");
    if (fp == nullptr) {
        // A refusal already has its code, which must not be overwritten. Otherwise errno, kept
        // across the unlock by KESTVirtualSpaceLayerOpen, tells an absent file from a failed open.
        if (KLIBCErrGet() != ERR_ACCESS_DENIED)
            KLIBCErrSet(errno == ENOENT ? ERR_NOT_FOUND : ERR_SYSTEM, szSrc, __LINE__);
        return -1;
    }
    KLIBSZHASH *pHash = KLIBCSzHashAlloc(1024);
    if (pHash == nullptr) {
        KESTVirtualSpaceLayerClose(fp, &lock);
        KLIBCErrSet(ERR_OUT_OF_MEMORY, szSrc, __LINE__);
        return -1;
    }
    bool scanned = StatusEntriesScan(fileno(fp), [&](std::string_view entry) {
        std::string text(entry);
        // One hash serves all the entries, so a callback must copy whatever it wants to keep.
        KLIBCSzHashClear(pHash);
        // A damaged line names no layer that anything may act on: passed over.
        if (KESTVirtualSpaceLayerEntryParse(text.c_str(), &pHash, nullptr) != 0) {
            syslog(LOG_ERR, "%s:%d failed to parse config entry: [%s] [0x%04X %s:%d]", szSrc, __LINE__,
                   text.c_str(), KLIBCErrGet(), KLIBCErrGetFile(), KLIBCErrGetLine());
            return true;
        }
        return each(ctx, pHash);
    });
    KLIBCSzHashFree(pHash);
    KESTVirtualSpaceLayerClose(fp, &lock);
    if (!scanned) {
        KLIBCErrSet(ERR_READ_FAILED, szSrc, __LINE__);
        return -1;
    }
    return 0;
}

bool DeviceLineCut(std::string_view line, std::string_view *space, std::string_view *entry)
{
    size_t open = line.find("=\"");
    if (open == std::string_view::npos)
        return false;
    std::string_view body = line.substr(open + 2);
    size_t at = body.find("SPACE:");
    if (at == std::string_view::npos)
        return false;
    std::string_view value = body.substr(at + 6);
    // The value must end at a comma; a line whose SPACE item has none after it is refused.
    size_t comma = value.find(',');
    // The last quote closes the entry, so whatever follows it, such as the newline, is dropped.
    size_t close = body.rfind('"');
    if (comma == std::string_view::npos || close == std::string_view::npos)
        return false;
    *space = value.substr(0, comma);
    *entry = body.substr(0, close);
    return true;
}

}  // namespace kvspace
