/*
 * Turns the number into decimal text; KLIBCPluginSetArg does all the checking.
 */
#include "kest/plugin.h"

#include <cstdio>

int KLIBCPluginSetArgInt(KLIBPLUGINCOMMONDATA *pData, const char *szName, int value)
{
    char szValue[1024];
    snprintf(szValue, sizeof szValue, "%d", value);
    return KLIBCPluginSetArg(pData, szName, szValue);
}
