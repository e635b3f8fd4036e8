/* Plug-in hooks: outside programs installed for an event (a share, service,
 * user, group or network change), run once before the change ("--pre", phase 4)
 * and once after it ("--post", phase 5), with the change's values in their
 * environment. */
#ifndef KEST_PLUGIN_H
#define KEST_PLUGIN_H

#include <stdint.h>

#include "kest/szhash.h"
#include "kest/szlist.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The caller's handle, usually on its stack. */
typedef struct _tag_KLIBPLUGINCOMMONDATA_ {
    uint32_t fInit;          /* 1 after a successful KLIBCPluginInit */
    KLIBSZLIST *pPluginList; /* accepted plug-in paths, in the order found */
    KLIBSZHASH *pArgHash;    /* argument name -> value */
} KLIBPLUGINCOMMONDATA;

/* None of these changes the error record's code as the caller left it;
 * failures show in the result and in the log. */

/* Finds the plug-ins of szEvent that speak szModule's interface version
 * ("share", "user", "service", "net", "group"). 0 (possibly with no plug-ins);
 * -1, the handle then still to be given to KLIBCPluginExit. */
int KLIBCPluginInit(const char *szModule, const char *szEvent, KLIBPLUGINCOMMONDATA *pData);
/* Named arguments, passed to the plug-ins as environment variables. 0 or -1. */
int KLIBCPluginSetArg(KLIBPLUGINCOMMONDATA *pData, const char *szName, const char *szValue);
int KLIBCPluginSetArgInt(KLIBPLUGINCOMMONDATA *pData, const char *szName, int value);
/* Sets NAME_NUM to cValue and NAME_i to the i-th entry (counted from 1 by
 * position; NULL entries are skipped, their numbers stay unused). */
int KLIBCPluginSetArgList(KLIBPLUGINCOMMONDATA *pData, const char *szName,
                          const char *const *rgszValue, int cValue);
/* Runs every plug-in with "--pre" (phase 4) or "--post" (phase 5), one after
 * another, at most 2 seconds each. A plug-in's own failure is only logged.
 * 0, or -1 for bad arguments or when the plug-ins could not be run. */
int KLIBCPluginAction(int phase, KLIBPLUGINCOMMONDATA *pData);
/* Frees what the handle holds and clears it; 0, or -1 for NULL. */
int KLIBCPluginExit(KLIBPLUGINCOMMONDATA *pData);

#ifdef __cplusplus
}
#endif

#endif /* KEST_PLUGIN_H */
