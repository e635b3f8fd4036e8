/*
 * Passes an array as numbered arguments: ITEM with {"a", NULL, "c"} sets ITEM_NUM=3, ITEM_1=a and
 * ITEM_3=c. A failure part-way leaves the arguments already set in place.
 */
#include "kest/plugin.h"

#include <string>

int KLIBCPluginSetArgList(KLIBPLUGINCOMMONDATA *pData, const char *szName,
                          const char *const *rgszValue, int cValue)
{
    if (szName == nullptr || cValue < 0 || (cValue > 0 && rgszValue == nullptr)) {
        return -1;
    }
    const std::string name(szName);
    if (KLIBCPluginSetArgInt(pData, (name + "_NUM").c_str(), cValue) != 0) {
        return -1;
    }
    // Numbered by position: a NULL entry leaves its number unused.
    for (int i = 0; i < cValue; ++i) {
        if (rgszValue[i] != nullptr &&
            KLIBCPluginSetArg(pData, (name + "_" + std::to_string(i + 1)).c_str(), rgszValue[i]) != 0) {
            return -1;
        }
    }
    return 0;
}
