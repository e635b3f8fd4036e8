/*
 * Logs a text to the update log behind a local time stamp and a tab; null text is ignored.
 */
#include <cstdio>
#include <ctime>
#include <string>

#include "kest/err.h"
#include "kest/plat_time.h"
#include "kest/updt.h"

void UPDTLog(const char *szText)
{
    if (szText == nullptr)
        return;
    char stamp[64] = "";
    time_t now = KPlatTime();
    struct tm tmNow;
    // If the conversion fails, the stamp stays empty and the text is still logged.
    if (localtime_r(&now, &tmNow) != nullptr)
        strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &tmNow);
    std::string line = std::string(stamp) + "\t" + szText;
    KLIBCErrLogSet(UPDT_LOG_FILE, line.c_str());
}
