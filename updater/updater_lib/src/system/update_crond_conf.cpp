#include <string_view>

#include "kest/err.h"
#include "kest/schedule.h"
#include "kestcore/file_rewrite.h"
#include "system/system_step.h"

namespace {

// Removes every crontab line holding the text, in one rewrite: the file is
// replaced whole or stays as it was (never emptied), and a crontab without
// such a line is not rewritten. 0, or the rewrite's error code.
uint32_t DropLines(std::string_view text)
{
    kfile::FileRewrite rw;
    if (uint32_t e = rw.Open(SZF_CRONTAB, true))
        return rw.Missing() ? 0 : e;
    kfile::LineReader in(rw.Source());
    std::string_view line;
    bool found = false;
    while (!found && in.Next(&line))
        found = line.find(text) != std::string_view::npos;
    if (in.Failed())
        return ERR_READ_FAILED;
    if (!found)
        return 0;
    if (!in.Rewind())
        return ERR_READ_FAILED;
    if (uint32_t e = rw.Begin())
        return e;
    bool ok = true;
    while (ok && in.Next(&line))
        if (line.find(text) == std::string_view::npos)
            ok = kfile::Put(rw.Out(), line);
    return rw.Finish(in, ok, ERR_READ_FAILED, true);
}

}  // namespace

int UpdateCrondConf(void)
{
    int ret = 0;
    if (DropLines("vacuumdb") != 0) {
        UPDT_STEP_ERR("Failed to remove vacuumdb from crontab.");
        ret = -1;
    }
    // The message tells the rename (the old mv) from the rest (the old grep).
    if (uint32_t e = DropLines("/bin/rm -f /var/log/*.html")) {
        if (e == ERR_RENAME_FAILED)
            UPDT_STEP_ERR("Failed to remove \"rm -f /var/log/*.html\" from crontab.");
        else
            UPDT_STEP_ERR("Failed to remove \"rm -f /var/log/\\*.html\" from crontab.");
        ret = -1;
    }
    UPDT_STEP_ERR("%s", __func__);
    return ret;
}
