// What the PHP steps share: the value buffers, the user settings file's line
// form, and whether a file holds a key.
#pragma once

#include <cerrno>
#include <string_view>
#include <unistd.h>

#include "kest/err.h"
#include "kest/file.h"
#include "kest/str.h"
#include "kest/updt_php.h"
#include "step/step_keys.h"
#include "step/step_log.h"

namespace updtphp {

inline constexpr int kValueSize = 4096;
// key, "= ", value: the user settings file's own form.
inline constexpr char kUserFormat[] = "%s= %s\n";

// Whether a file holds a key (1, 0, -1 when that cannot be told).
using updtstep::KeyPresent;

// Whether the old settings file is there: only then are the user settings
// taken from it. It goes later in the same walk, and the next walk (the boot
// events after an installation) must keep what the user set.
inline bool OldIniExists() { return access(UPDT_PHP_OLD_INI, F_OK) == 0; }

inline constexpr char kOpenBasedir[] = "open_basedir";
inline constexpr char kPreference[] = "/usr/kest/etc/preference";

// Whether the ':'-separated list (up to a ';' comment) holds the directory as
// one of its entries, blanks around an entry left out.
inline bool ListHolds(std::string_view list, std::string_view dir)
{
    list = list.substr(0, list.find(';'));
    for (size_t begin = 0;;) {
        size_t end = list.find(':', begin);
        std::string_view entry = list.substr(begin, end == std::string_view::npos ? end : end - begin);
        size_t b = entry.find_first_not_of(" \t");
        if (b != std::string_view::npos && entry.substr(b, entry.find_last_not_of(" \t") - b + 1) == dir)
            return true;
        if (end == std::string_view::npos)
            return false;
        begin = end + 1;
    }
}

// The user's open_basedir list, trimmed, into a kValueSize buffer; false
// (logged) when it is absent or cannot be read.
inline bool ReadOpenBasedir(char *szList)
{
    if (KLIBCFileGetKeyValue(UPDT_PHP_USER_SETTING, kOpenBasedir, szList, kValueSize, 0) <= 0) {
        UPDT_STEP_ERR("KLIBCFileGetKeyValue() failed!! szFile=[%s], szKey=[%s], kesterr=" UPDT_KERR_FMT,
                      UPDT_PHP_USER_SETTING, kOpenBasedir, UPDT_KERR_ARGS);
        return false;
    }
    KLIBCStrTrimSpace(szList, nullptr);
    return true;
}

// Writes the open_basedir list; false (logged) on failure.
inline bool WriteOpenBasedir(const char *szList)
{
    if (KLIBCFileSetKeyValue(UPDT_PHP_USER_SETTING, kOpenBasedir, szList, kUserFormat) >= 0)
        return true;
    UPDT_STEP_ERR("Failed to set php configuration: [%s], kesterr=" UPDT_KERR_FMT, kOpenBasedir, UPDT_KERR_ARGS);
    return false;
}

}  // namespace updtphp
