/*
 * Reads the crontab line by line and copies out the first one that runs the given command.
 */
#include "kest/err.h"
#include "schedule_internal.h"

uint32_t ksched::JobLineFind(const char *szCmd, kfile::Buf *line, bool *found)
{
    *found = false;
    kfile::LineReader in;
    if (!in.Open(SZF_CRONTAB)) return ERR_OPEN_FAILED;
    std::string_view l;
    while (in.Next(&l)) {
        if (!JobLineMatches(l, szCmd)) continue;
        if (!line->Assign(kfile::StripNewline(l))) return ERR_OUT_OF_MEMORY;
        *found = true;
        return 0;
    }
    // Next also returns false on an error, so the loop's end alone does not prove that the job is
    // absent.
    return in.OutOfMemory() ? ERR_OUT_OF_MEMORY : in.Failed() ? ERR_READ_FAILED : 0;
}
