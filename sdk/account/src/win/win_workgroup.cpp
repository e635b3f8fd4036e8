/*
 * Finds the domain's workgroup by asking the listed servers in turn with nmblookup until one gives
 * a usable name. WorkgroupCandidate picks the name out of the output; WINIWorkgroup copies it to
 * the caller's buffer and writes it to the workgroup file. Failures leave a message in the join
 * state, where each new message replaces the last.
 */
#include <syslog.h>

#include <cstring>
#include <new>
#include <string>

#include "kestcore/proc_run.h"
#include "kest/err.h"
#include "kest/win.h"
#include "win_internal.h"

namespace {

constexpr const char *kWgStep = "WINIWorkgroup";
constexpr const char *kNmblookup = "/usr/kest/bin/nmblookup";

} // namespace

// A rogue host can answer nmblookup: names that fail the check, or do not fit
// whole, are passed over, never cut.
std::string kwin::WorkgroupCandidate(std::string_view out, size_t cbBuf)
{
    size_t pos = 0;
    while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        if (end == std::string_view::npos) end = out.size();
        std::string_view line = out.substr(pos, end - pos);
        pos = end + 1;
        if (line.find("#1c$ - #GROUP$") == std::string_view::npos || line.size() < 2) continue;
        std::string_view name = line.substr(1);
        // A line "\tCORP #1c$ - #GROUP$" gives "CORP", which needs a cbBuf of at least 5.
        name = name.substr(0, name.find(' '));
        if (name == "INet~Services" || !kwin::NetbiosNameOk(name) || name.size() >= cbBuf) continue;
        return std::string(name);
    }
    return "";
}

int WINIWorkgroup(char *szBuf, int cbBuf, const char *szServerList)
{
    // A cbBuf below 1 must stop here, since the cast to size_t would turn a negative one into a
    // huge size.
    if (szBuf == nullptr || cbBuf < 1 || szServerList == nullptr) {
        syslog(LOG_ERR, "%s(%d) bad parameter", __func__, __LINE__);
        WINIState1Set(kWgStep, "Error System.");
        return -1;
    }
    try {
        for (const std::string &entry : kwin::UsableServers(KLIB_SRC, szServerList)) {
            kproc::RunSpec job;
            job.szProg = kNmblookup;
            job.argv = {kNmblookup, "-A", entry};
            kproc::RunResult r = kproc::RunCapture(job);
            // One server's failure only moves on to the next; other non-zero exit codes still have
            // their output searched.
            if (r.status < 0 || r.status == 255) {
                syslog(LOG_ERR, "%s(%d): %s fail", __func__, __LINE__, kwin::JoinArgv(job.argv).c_str());
                WINIState1Set(kWgStep, "Error System.");
                continue;
            }
            std::string name = kwin::WorkgroupCandidate(r.out, size_t(cbBuf));
            if (name.empty()) {
                syslog(LOG_ERR, "didn't find workgroup name!! check target=%s", entry.c_str());
                continue;
            }
            // Fits with its NUL, because WorkgroupCandidate passes over names of cbBuf bytes or
            // more. The buffer is filled before the file is written, so it holds the name even
            // when that write fails and -1 is returned.
            std::memcpy(szBuf, name.c_str(), name.size() + 1);
            if (kwin::WriteWhole(SZF_WIN_WORKGROUP, "Workgroup: " + name + "\n") != 0) {
                syslog(LOG_ERR, "%s(%d) failed to write %s", __func__, __LINE__, SZF_WIN_WORKGROUP);
                WINIState1Set(kWgStep, "Error System.");
                return -1;
            }
            syslog(LOG_ERR, "get domain workgroup:%s", szBuf);
            return 0;
        }
    } catch (const std::bad_alloc &) {
        syslog(LOG_ERR, "%s(%d) strdup error", __func__, __LINE__);
        WINIState1Set(kWgStep, "Error System.");
        return -1;
    }
    WINIState1Set(kWgStep, "Can't get domain workgroup.");
    return -1;
}
