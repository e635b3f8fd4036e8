#include <cerrno>
#include <syslog.h>
#include <unistd.h>

#include "kest/err.h"
#include "kest/file.h"
#include "kest/service.h"
#include "kestcore/file_lines.h"
#include "kestcore/file_rewrite.h"
#include "service/service_php.h"

namespace {

const char kSettings[] = "/usr/kest/etc/php/user-setting.ini";
const char kKey[] = "open_basedir";

std::string_view TrimBlanks(std::string_view s)
{
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// The offset and length of the first entry of the ':'-separated list equal to
// dir; npos when none is.
size_t FindEntry(std::string_view list, std::string_view dir, size_t *pLen)
{
    size_t begin = 0;
    for (;;) {
        size_t end = list.find(':', begin);
        std::string_view entry = list.substr(begin, end == std::string_view::npos ? end : end - begin);
        if (TrimBlanks(entry) == dir) {
            *pLen = entry.size();
            return begin;
        }
        if (end == std::string_view::npos) return std::string_view::npos;
        begin = end + 1;
    }
}

} // namespace

namespace kservice {

bool PhpOpenBasedirEdit(std::string_view value, std::string_view dir, bool add, kfile::Buf *out)
{
    dir = TrimBlanks(dir);
    if (add) {
        kfile::Buf scratch;
        std::string_view list;
        if (!kfile::Trim(value.substr(0, value.find(';')), &scratch, &list)) return false;
        size_t len = 0;
        if (list.empty()) return out->Assign(dir);
        if (FindEntry(list, dir, &len) != std::string_view::npos) return out->Assign(list);
        return out->Assign(dir) && out->Append(":") && out->Append(list);
    }
    // Removing: a comment after the list stays as it is.
    std::string_view list = value.substr(0, value.find(';'));
    std::string_view rest = value.substr(list.size());
    size_t len = 0;
    size_t at = FindEntry(list, dir, &len);
    if (at == std::string_view::npos) return out->Assign(value);
    // The entry goes with the ':' before it, or else with the one after it.
    size_t cutBegin = at, cutEnd = at + len;
    if (at > 0)
        --cutBegin;
    else if (cutEnd < list.size())
        ++cutEnd;
    return out->Assign(list.substr(0, cutBegin)) && out->Append(list.substr(cutEnd)) && out->Append(rest);
}

} // namespace kservice

int KESTServicePhpOpenBasedirAdd(const char *szDir, int add)
{
    if (szDir == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    std::string_view dir = szDir;
    // An entry cannot hold the separator or a line break, nor the ';' that the
    // next edit would take for a comment, cutting off every entry behind it;
    // an empty one would match the empty entries around a stray ':'.
    if (dir.find_first_of(":;") != std::string_view::npos || kfile::HasLineBreak(dir) || TrimBlanks(dir).empty()) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }

    kfile::Buf value, result;
    int n = KLIBCFileGetKeyValue(kSettings, kKey, nullptr, 0, 0);
    if (n > 0 && !value.Reserve(size_t(n))) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    if (n > 0 && KLIBCFileGetKeyValue(kSettings, kKey, value.data(), n, 0) != n) n = -1;
    if (n <= 0) {
        unsigned code = KLIBCErrGet();
        syslog(LOG_ERR, "%s:%d KLIBCFileGetKeyValue() failed!! szFile=[%s], szKey=[%s], kesterr=[0x%04X %s:%d]",
               KLIB_SRC, __LINE__, kSettings, kKey, code, KLIBCErrGetFile(), KLIBCErrGetLine());
        // Only an absent key or file starts a new list: a list that could not
        // be read must not be overwritten, and an emptied open_basedir lifts
        // the web server's limit altogether.
        bool absent = n == 0 || (code == ERR_OPEN_FAILED && access(kSettings, F_OK) != 0 && errno == ENOENT);
        if (!absent) return -1;
        if (!result.Assign(add ? TrimBlanks(dir) : std::string_view())) {
            KLIB_ERR(ERR_OUT_OF_MEMORY);
            return -1;
        }
    } else {
        value.Resize(size_t(n - 1));
        if (!kservice::PhpOpenBasedirEdit(value.view(), dir, add != 0, &result)) {
            KLIB_ERR(ERR_OUT_OF_MEMORY);
            return -1;
        }
    }
    if (KLIBCFileSetKeyValue(kSettings, kKey, result.c_str(), "%s= %s\n") < 0) {
        syslog(LOG_ERR, "%s:%d Failed to set php configuration: [%s], kesterr=[0x%04X %s:%d]", KLIB_SRC, __LINE__,
               kKey, KLIBCErrGet(), KLIBCErrGetFile(), KLIBCErrGetLine());
        return -1;
    }
    return 0;
}
