#include <cerrno>
#include <cstring>
#include <string_view>

#include "kest/conf.h"
#include "kest/file.h"
#include "kest/updt_security.h"
#include "kestcore/file_rewrite.h"
#include "step/step_keys.h"
#include "step/step_log.h"

namespace {

bool StartsWith(std::string_view s, std::string_view head) { return s.substr(0, head.size()) == head; }

// Drops the disabled telnet lines of inetd.conf (mode and owner kept); tells
// whether an enabled one is there. 0, or 1 after an error.
int ScanInetd(bool *pTelnet)
{
    kfile::FileRewrite rw;
    if (rw.Start(UPDT_INETD_CONF, true) != 0) {
        UPDT_STEP_ERR("Failed to open %s (%m)", UPDT_INETD_CONF);
        return 1;
    }
    kfile::LineReader in(rw.Source());
    std::string_view line;
    bool ok = true, dropped = false;
    while (ok && in.Next(&line)) {
        std::string_view text = line.substr(std::min(line.find_first_not_of(" \t"), line.size()));
        if (StartsWith(text, "#telnet\t")) {
            dropped = true;
            continue;
        }
        if (StartsWith(text, "telnet ") || StartsWith(text, "telnet\t"))
            *pTelnet = true;
        ok = kfile::Put(rw.Out(), line);
    }
    if (!ok) {
        UPDT_STEP_ERR("failed to write %s", UPDT_INETD_CONF);
        return 1;
    }
    if (in.Failed())
        return 1;
    if (!dropped)
        return 0;
    uint32_t e = rw.Commit();
    if (e == ERR_RENAME_FAILED)
        UPDT_STEP_ERR("failed to rename %s", UPDT_INETD_CONF);
    return e != 0 && e != ERR_RENAME_FAILED ? 1 : 0;
}

}  // namespace

int UpdateAddRunTelnetInKestinfo(void)
{
    updtstep::InfoKeyRemove("telnet");
    bool telnet = false;
    int err = ScanInetd(&telnet);
    // A key that already says so stays where it stands: removed and added
    // again, it would move behind the keys later steps add at every walk.
    const char *want = telnet ? "yes" : "no";
    char have[8] = "";
    if (KLIBCFileGetKeyValue(SZF_KEST_INFO, "runtelnet", have, sizeof have, 0) > 0 && strcmp(have, want) == 0) {
        UPDT_STEP_ERR("%s, err: %d", __func__, err);
        return err ? -1 : 0;
    }
    updtstep::InfoKeyRemove("runtelnet");
    if (KLIBCINFOSetKeyValue("runtelnet", want) != 0) {
        UPDT_STEP_ERR("Failed to update \"%s\" in /etc/kestinfo.conf.", "runtelnet");
        UPDT_STEP_ERR("%s, err: %d", __func__, 1);
        return -1;
    }
    UPDT_STEP_ERR("%s, err: %d", __func__, err);
    return err ? -1 : 0;
}
