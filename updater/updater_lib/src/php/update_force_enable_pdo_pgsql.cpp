/*
 * Turns on the pdo_pgsql extension by copying the extension list line by line into a new file,
 * which Commit then puts in place of the old one. A missing list counts as success.
 */
#include <cerrno>
#include <cstring>
#include <string_view>

#include "kestcore/file_rewrite.h"
#include "php/php_settings.h"

namespace {

// Rewrites the extension list with the pdo_pgsql line switched on, keeping
// the file's owner and mode; a file without that line is left alone.
int EnablePdoPgsql()
{
    static const char kOff[] = ";extension = pdo_pgsql.so";
    kfile::FileRewrite rw;
    if (rw.Open(UPDT_PHP_EXTENSION_INI, true) != 0) {
        if (rw.Missing()) {
            UPDT_STEP_ERR("Not found %s ", UPDT_PHP_EXTENSION_INI);
            return 0;
        }
        UPDT_STEP_ERR("open %s failed (%s)", UPDT_PHP_EXTENSION_INI, std::strerror(errno));
        return -1;
    }
    if (rw.Begin() != 0) {
        UPDT_STEP_ERR("mkstemp %s failed (%s)", UPDT_PHP_EXTENSION_INI, std::strerror(errno));
        return -1;
    }
    kfile::LineReader in(rw.Source());
    std::string_view line;
    bool ok = true, changed = false;
    while (ok && in.Next(&line)) {
        // The text may stand anywhere in the line, and the whole line is replaced, so anything
        // around it goes too. The replacement brings its own line feed, as the copied lines keep
        // theirs.
        bool off = line.find(kOff) != std::string_view::npos;
        changed = changed || off;
        ok = kfile::Put(rw.Out(), off ? "extension = pdo_pgsql.so\n" : line);
    }
    if (!ok) {
        UPDT_STEP_ERR("write file fail! (%s)", std::strerror(errno));
        return -1;
    }
    // A read error ends the loop just as the end of the file does; without this test a cut-off
    // copy could replace the full list.
    if (in.Failed()) {
        UPDT_STEP_ERR("parse error! (%s)", std::strerror(errno));
        return -1;
    }
    // A repeated run finds nothing to switch and ends here without Commit.
    if (!changed)
        return 0;
    if (uint32_t e = rw.Commit()) {
        if (e == ERR_RENAME_FAILED)
            UPDT_STEP_ERR("rename error! (%s)", std::strerror(errno));
        else
            UPDT_STEP_ERR("write file fail! (%s)", std::strerror(errno));
        return -1;
    }
    return 0;
}

}  // namespace

int UpdateForceEnablePdoPgsql(void)
{
    int ret = EnablePdoPgsql();
    UPDT_STEP_ERR("%s, err: %d", __func__, ret);
    return ret;
}
