/*
 * Takes the preference directory out of the user's open_basedir list, writing the list back only
 * after a replacement.
 */
#include "kest/str.h"
#include "php/php_settings.h"
#include "step/step_log.h"

namespace {

int RemovePreference()
{
    char list[updtphp::kValueSize];
    if (!updtphp::ReadOpenBasedir(list))
        return -1;
    if (list[0] == '\0' || list[0] == ';')
        return -1;
    // The shortened list fits the buffer it came in.
    if (KLIBCStrReplace(list, "/usr/kest/etc/preference:", "", list, sizeof list) != 1 &&
        KLIBCStrReplace(list, ":/usr/kest/etc/preference", "", list, sizeof list) != 1)
        return 0;
    // The first pattern covers an entry with others after it, the second a last entry:
    // "/a:/usr/kest/etc/preference" becomes "/a".
    return updtphp::WriteOpenBasedir(list) ? 0 : -1;
}

}  // namespace

int UpdateUsrKestEtcPreference(void)
{
    int ret = RemovePreference();
    UPDT_STEP_ERR("%s, err: %d", __func__, ret);
    return ret;
}
