/*
 * Rewrites ntp.conf so that it ends with its one server line and has no logfile, fudge or
 * driftfile lines. Each line is split into words and sorted by the first; the others are kept in
 * order, while the server to keep is picked from the dropped ones. The new text is built in memory
 * and compared with the old, so an unchanged file needs no replacing. Failures are logged, but the
 * step returns 0 in every case.
 */
#include <string>
#include <string_view>
#include <vector>

#include "kest/err.h"
#include "kest/file.h"
#include "kest/time.h"
#include "kest/updt_time.h"
#include "kestcore/file_rewrite.h"
#include "step/step_log.h"

namespace {

// The blank-separated words of a line.
std::vector<std::string_view> NtpConfWords(std::string_view line)
{
    // The words are views into the line, not copies, so they must not outlive its text.
    std::vector<std::string_view> words;
    size_t at = 0;
    while ((at = line.find_first_not_of(" \t\r\n", at)) != std::string_view::npos) {
        size_t end = line.find_first_of(" \t\r\n", at);
        words.push_back(line.substr(at, end == std::string_view::npos ? end : end - at));
        // After the last word this can be npos; the next search from there finds nothing and ends
        // the loop.
        at = end;
    }
    return words;
}

// Lines are keyed by their first word, as ntpd reads them: a comment that
// mentions a server is no server line.
bool NtpConfDropped(const std::vector<std::string_view> &words)
{
    // Blank lines have no key and are kept.
    if (words.empty())
        return false;
    for (std::string_view key : {"logfile", "fudge", "driftfile", "server"})
        if (words[0] == key)
            return true;
    return false;
}

}  // namespace

int UpdateNtpConf(void)
{
    if (KLIBCFileIsRegular(SZF_NTP_CONF) != 1)
        return 0;
    kfile::FileRewrite rw;
    if (rw.Start(SZF_NTP_CONF, true) != 0) {
        KLIB_ERR(ERR_OPEN_FAILED);
        UPDT_STEP_ERR("Failed to get server line in /etc/ntp.conf." UPDT_KERR_FMT, UPDT_KERR_ARGS);
        return 0;
    }
    kfile::LineReader in(rw.Source());
    std::string_view line;
    bool ok = true;
    try {
        std::string before, kept, prefer, firstServer;
        while (in.Next(&line)) {
            before.append(line);
            std::vector<std::string_view> words = NtpConfWords(line);
            if (!NtpConfDropped(words)) {
                kept.append(line);
                // A last line without a newline gets one, or the server line appended later would
                // run into it.
                if (!line.empty() && line.back() != '\n')
                    kept.push_back('\n');
                continue;
            }
            // The first server line marked prefer wins; later ones are dropped unread.
            if (words[0] != "server" || !prefer.empty())
                continue;
            // Copied, because the text is needed after the next line is read.
            std::string text(kfile::StripNewline(line));
            for (size_t i = 1; i < words.size() && prefer.empty(); ++i)
                if (words[i] == "prefer")
                    prefer = text;
            if (firstServer.empty())
                firstServer = text;
        }
        // The preferred server stays the only server line; without one, the
        // first server is preferred, and without any, the local clock.
        if (prefer.empty())
            prefer = firstServer.empty() ? "server 127.127.1.0 prefer" : firstServer + " prefer";
        // "server a" and "server b prefer" leave "server b prefer"; "server a" alone becomes
        // "server a prefer".
        kept += prefer + "\n";
        ok = !in.Failed() && kfile::Put(rw.Out(), kept);
        if (in.Failed()) {
            KLIB_ERR(ERR_READ_FAILED);
            UPDT_STEP_ERR("Failed to get prefer line in /etc/ntp.conf." UPDT_KERR_FMT, UPDT_KERR_ARGS);
        }
        uint32_t e = rw.Finish(in, ok, ERR_READ_FAILED, kept != before);
        if (e != 0 && e != ERR_NOT_FOUND) {
            KLIB_ERR(e);
            UPDT_STEP_ERR("Failed to insert prefer server in /etc/ntp.conf." UPDT_KERR_FMT, UPDT_KERR_ARGS);
        }
    } catch (...) {
        // Building the strings and word lists can throw; the rewrite is then given up.
        rw.Abort();
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        UPDT_STEP_ERR("Failed to insert prefer server in /etc/ntp.conf." UPDT_KERR_FMT, UPDT_KERR_ARGS);
    }
    return 0;
}
