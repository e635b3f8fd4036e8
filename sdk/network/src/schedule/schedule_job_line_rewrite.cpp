/*
 * Copies the crontab into its replacement, swapping or dropping the first line that runs the
 * command and passing the others through unchanged.
 */
#include "kest/err.h"
#include "kestcore/file_rewrite.h"
#include "schedule_internal.h"

uint32_t ksched::JobLineRewrite(const char *szCmd, const char *szLine)
{
    kfile::FileRewrite rw;
    if (uint32_t e = rw.Open(SZF_CRONTAB)) {
        // Only a line to write justifies creating a missing crontab; a removal returns the open
        // error.
        if (!rw.Missing() || szLine == nullptr) return e;
        return kfile::CreateWithLine(SZF_CRONTAB, szLine);
    }
    if (uint32_t e = rw.Begin()) return e;
    kfile::LineReader in(rw.Source());
    std::string_view line;
    bool done = false, ok = true;
    while (ok && in.Next(&line)) {
        // Once done is set, later lines of the same command are copied as they are, so one call
        // changes one line at most.
        if (done || !JobLineMatches(line, szCmd)) {
            ok = kfile::Put(rw.Out(), line);
            continue;
        }
        done = true;
        if (szLine != nullptr) ok = kfile::Put(rw.Out(), szLine) && kfile::Put(rw.Out(), "\n");
    }
    // No line of the job: a new one goes at the end.
    if (ok && !in.Failed() && !done && szLine != nullptr)
        ok = (in.LastEndedWithNewline() || kfile::Put(rw.Out(), "\n")) && kfile::Put(rw.Out(), szLine) &&
             kfile::Put(rw.Out(), "\n");
    // The last argument is false only for a removal that matched nothing. ERR_NOT_FOUND is turned
    // into 0, so it does not reach the caller as a failure.
    uint32_t e = rw.Finish(in, ok, ERR_READ_FAILED, done || szLine != nullptr);
    return e == ERR_NOT_FOUND ? 0 : e;
}
