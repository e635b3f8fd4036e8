/*
 * Counts the section headers of a configuration file, which ConfRead uses to size its array.
 */
#include <cerrno>
#include <sys/stat.h>

#include "kest/backup.h"
#include "kest/err.h"
#include "kestcore/file_lines.h"

int KESTBackupConfSectionCount(const char *szFile)
{
    if (szFile == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    struct stat st{};
    // Any stat failure counts as no sections, so a missing file is no error.
    if (stat(szFile, &st) != 0) return 0;
    kfile::LineReader in;
    if (!in.Open(szFile)) {
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    int count = 0;
    std::string_view line;
    while (in.Next(&line))
        if (kfile::IsSectionLine(kfile::StripNewline(line))) ++count;
    // A read error also ends the loop; a partial count is not returned.
    if (in.Failed()) {
        KLIB_ERR(in.OutOfMemory() ? ERR_OUT_OF_MEMORY : ERR_READ_FAILED);
        return -1;
    }
    return count;
}
