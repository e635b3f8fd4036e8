/*
 * Pushes the name from each section header of a file onto the caller's list, in file order, and
 * returns the list's total item count.
 */
#include <cstring>
#include <string_view>

#include "kestcore/file_lines.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/str.h"
#include "kest/szlist.h"

int KLIBCFileEnumSection(const char *szFile, KLIBSZLIST **ppList)
{
    if (szFile == nullptr || ppList == nullptr || *ppList == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    kfile::LineReader in;
    if (!in.Open(szFile)) {
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    std::string_view line;
    while (in.Next(&line)) {
        if (!kfile::IsSectionLine(line)) continue;
        // The zeroed buffer must keep one byte for the terminator, so a header line of 1024 bytes
        // or more ends the call.
        if (line.size() > 1023) return -1;
        char header[1024] = {};
        std::memcpy(header, line.data(), line.size());
        KLIBCStrTrimSpace(header, nullptr);
        if (char *close = std::strrchr(header, ']')) *close = '\0';
        if (KLIBCSzListPush(ppList, header + 1) < 0) return -1;
    }
    return (*ppList)->nItem;
}
