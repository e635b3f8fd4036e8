#include <cerrno>
#include <fcntl.h>
#include <string_view>

#include "kestcore/file_lines.h"
#include "kestcore/file_rewrite.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/szhash.h"

int KLIBCFileAddSection(const char *szFile, const char *szSection, const KLIBSZHASH *pHash,
                        const char *szFormat)
{
    bool oom = false;
    if (szFile == nullptr || szSection == nullptr || kfile::BadSectionName(szSection) ||
        !KLIBCFileCheckFormat(szFormat) || kfile::HashHasBadPair(pHash, &oom, true)) {
        KLIB_ERR(oom ? ERR_OUT_OF_MEMORY : ERR_BAD_PARAMETERS);
        return -1;
    }
    // Never through a link: the section would land in whatever it points at.
    int fd = kfile::OpenInPlace(szFile, O_RDWR | O_APPEND | O_NONBLOCK, KLIB_SRC, __LINE__);
    if (fd < 0 && errno == ENOENT) {
        // A new file starts with an empty line, and appears whole or not at all.
        kfile::FileRewrite rw;
        uint32_t e = rw.BeginNew(szFile, 0644);
        if (e == 0 && !kfile::Put(rw.Out(), "\n")) e = ERR_WRITE_FAILED;
        if (e != 0) {
            KLIB_ERR(e);
            return -1;
        }
        if (KLIBCSzHash2File(rw.Out(), szSection, pHash, szFormat) != 0) return -1;
        if ((e = rw.Commit()) != 0) {
            KLIB_ERR(e == ERR_EXISTS ? ERR_OPEN_FAILED : e);
            return -1;
        }
        return 1;
    }
    if (fd < 0) {
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    kfile::Fd owner(fd);
    kfile::LineReader in(fd);
    std::string_view section(szSection), line;
    while (in.Next(&line)) {
        if (kfile::MatchSection(line, section)) return 0;
    }
    if (in.Failed()) {
        if (in.OutOfMemory()) KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    // A new or empty file starts with an empty line; a last line without its
    // newline gets one before the header.
    const bool newline = !in.SawData() || !in.LastEndedWithNewline();
    kfile::InPlaceWrite w;
    if (uint32_t e = w.Append(owner.release(), nullptr)) {
        KLIB_ERR(e);
        return -1;
    }
    if (newline && !kfile::Put(w.Out(), "\n")) {
        KLIB_ERR(ERR_WRITE_FAILED);
        return -1;
    }
    if (KLIBCSzHash2File(w.Out(), szSection, pHash, szFormat) != 0) return -1;
    if (uint32_t e = w.Finish()) {
        KLIB_ERR(e);
        return -1;
    }
    return 1;
}
