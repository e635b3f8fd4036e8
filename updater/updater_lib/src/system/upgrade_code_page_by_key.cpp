/*
 * Turns the numeric code page under the given key into a three-letter language code, and leaves a
 * value that is already such a code alone.
 */
#include <cstdlib>
#include <cstring>

#include "kest/conf.h"
#include "kest/file.h"
#include "system/system_step.h"

namespace {

struct CodePage {
    long page;
    const char *lang;
};
constexpr CodePage kCodePages[] = {
    {936, "chs"}, {950, "cht"}, {932, "jpn"}, {949, "krn"}, {866, "rus"}, {852, "plk"}, {1254, "trk"},
};
constexpr char kDefaultLang[] = "enu";

bool IsLanguageCode(const char *szValue)
{
    if (strcmp(szValue, kDefaultLang) == 0)
        return true;
    for (const CodePage &c : kCodePages)
        if (strcmp(szValue, c.lang) == 0)
            return true;
    return false;
}

}  // namespace

void UpgradeCodePageByKey(const char *szKey)
{
    char szValue[8] = "";
    // With no value read, 850 stands in; it has no row in the table, so the key is written as
    // "enu".
    if (KLIBCFileGetKeyValue(SZF_KEST_INFO, szKey, szValue, sizeof szValue, 0) <= 0)
        strcpy(szValue, "850");
    // A value converted before stays: read as a number it would become "enu".
    if (!IsLanguageCode(szValue)) {
        // "936" becomes "chs"; text that is no number reads as 0, matches no row and keeps the
        // default.
        long page = strtol(szValue, nullptr, 10);
        const char *lang = kDefaultLang;
        for (const CodePage &c : kCodePages)
            if (c.page == page)
                lang = c.lang;
        if (KLIBCINFOSetKeyValue(szKey, lang) != 0)
            UPDT_STEP_ERR("Failed to set key [%s] to value [%s]", szKey, lang);
    }
    UPDT_STEP_ERR("%s", __func__);
}
