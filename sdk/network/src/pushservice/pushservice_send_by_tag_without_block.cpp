/*
 * Passes fWait as 0, so the sending happens in a detached child.
 */
#include "kest/pushservice.h"

void PushserviceSendByTagWithoutBlock(const char *szCategory, const char *szChannels, const char *szTag,
                                      KLIBSZHASH **ppHash, KLIBSZHASH **ppExtra)
{
    PushserviceSendByTag(szCategory, szChannels, szTag, ppHash, ppExtra, 0);
}
