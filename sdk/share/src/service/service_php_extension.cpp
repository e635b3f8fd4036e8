/*
 * Switches one PHP extension on or off by rewriting its line in the extension list, with a leading
 * ';' marking it off. KESTServicePhpExtensionSet copies the list line by line to the rewrite's
 * output, and PhpExtensionLineIs tells it which lines to replace. Open, Begin, the copy and Commit
 * run in that order, and a failure on the way returns before Commit. A list with no entry for the
 * name is copied as it is and still gives 0.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <syslog.h>

#include "kest/err.h"
#include "kest/service.h"
#include "kestcore/file_lines.h"
#include "kestcore/file_rewrite.h"
#include "service/service_php.h"

namespace kservice {

int PhpExtensionLineIs(std::string_view line, std::string_view name)
{
    line = line.substr(0, line.find('\0')); // a C text ends there
    // An empty name would be found in every line, so it is refused; the plain search spares most
    // lines the trimming.
    if (name.empty() || line.find(name) == std::string_view::npos) return 0;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return 0;
    // Split as KLIBCStrSepPair splits (both parts trimmed), then trimmed once more.
    kfile::Buf s1, s2, s3, s4;
    std::string_view key, value;
    if (!kfile::Trim(line.substr(0, eq), &s1, &key) || !kfile::Trim(line.substr(eq + 1), &s2, &value) ||
        !kfile::Trim(value, &s3, &value))
        return -1;
    if (key.empty() || value != name) return 0;
    if (!kfile::Trim(key, &s4, &key)) return -1;
    // One ';' is dropped and the rest trimmed again: "; extension" matches, while ";;extension"
    // leaves ";extension" and does not.
    if (!key.empty() && key[0] == ';' && !kfile::Trim(key.substr(1), &s1, &key)) return -1;
    return key == "extension" ? 1 : 0;
}

} // namespace kservice

namespace {

const char kList[] = "/usr/kest/etc/php/extension.ini";

} // namespace

int KESTServicePhpExtensionSet(const char *szName, int enable)
{
    if (szName == nullptr || *szName == '\0' || kfile::HasLineBreak(szName)) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    kfile::FileRewrite rw;
    if (uint32_t e = rw.Open(kList)) {
        syslog(LOG_ERR, "%s:%d open %s failed (%s)", KLIB_SRC, __LINE__, kList, std::strerror(errno));
        KLIB_ERR(e);
        return -1;
    }
    if (uint32_t e = rw.Begin()) {
        syslog(LOG_ERR, "%s:%d mkstemp %s failed (%s)", KLIB_SRC, __LINE__, kList, std::strerror(errno));
        KLIB_ERR(e);
        return -1;
    }
    kfile::LineReader in(rw.Source());
    std::string_view line, name(szName);
    bool ok = true;
    int is = 0;
    while (ok && in.Next(&line)) {
        is = kservice::PhpExtensionLineIs(line, name);
        if (is < 0) break;
        // Every matching line is replaced, so duplicates end up in the same state, and the new
        // line ends in a newline even if the old one had none.
        ok = is == 0 ? kfile::Put(rw.Out(), line)
                     : std::fprintf(rw.Out(), "%sextension = %s\n", enable ? "" : ";", szName) >= 0;
    }
    if (!ok) {
        syslog(LOG_ERR, "%s:%d write file fail! (%s)", KLIB_SRC, __LINE__, std::strerror(errno));
        KLIB_ERR(ERR_WRITE_FAILED);
        return -1;
    }
    // Next also returns false on a read error, so without this check a shortened list would be
    // committed.
    if (is < 0 || in.Failed()) {
        syslog(LOG_ERR, "%s:%d parse error! (%s)", KLIB_SRC, __LINE__, std::strerror(errno));
        KLIB_ERR(is < 0 || in.OutOfMemory() ? ERR_OUT_OF_MEMORY : ERR_READ_FAILED);
        return -1;
    }
    if (uint32_t e = rw.Commit()) {
        if (e == ERR_RENAME_FAILED)
            syslog(LOG_ERR, "%s:%d rename error! (%s)", KLIB_SRC, __LINE__, std::strerror(errno));
        else
            syslog(LOG_ERR, "%s:%d write file fail! (%s)", KLIB_SRC, __LINE__, std::strerror(errno));
        KLIB_ERR(e);
        return -1;
    }
    return 0;
}
