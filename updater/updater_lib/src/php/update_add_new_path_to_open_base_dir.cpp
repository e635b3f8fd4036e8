/*
 * Puts the preference directory at the front of the user's open_basedir list, unless it is already
 * an entry.
 */
#include <cstdio>
#include <cstring>

#include "kest/str.h"
#include "php/php_settings.h"
#include "step/step_log.h"

namespace {

int PrependPreference()
{
    char list[updtphp::kValueSize];
    if (!updtphp::ReadOpenBasedir(list))
        return -1;
    // Already there (the step ran before): prepending it again would repeat it.
    if (updtphp::ListHolds(list, updtphp::kPreference))
        return 0;
    // Stays empty for an empty or commented-out list, since a lone directory would become the only
    // one allowed.
    char value[sizeof list + sizeof updtphp::kPreference] = "";
    if (list[0] != '\0' && list[0] != ';') {
        // Drops a trailing comment: "/a:/b ;x" is written as "/usr/kest/etc/preference:/a:/b".
        if (char *comment = std::strchr(list, ';'))
            *comment = '\0';
        KLIBCStrTrimSpace(list, nullptr);
        snprintf(value, sizeof value, "%s:%s", updtphp::kPreference, list);
    }
    return updtphp::WriteOpenBasedir(value) ? 0 : -1;
}

}  // namespace

int UpdateAddNewPathToOpenBaseDir(void)
{
    int ret = PrependPreference();
    UPDT_STEP_ERR("%s, err: %d", __func__, ret);
    return ret;
}
