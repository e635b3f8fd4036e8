/*
 * Sends from a detached child, with prefix mode 1 putting a plus before the phone numbers.
 */
#include "kest/sms.h"

void KESTSmsSendMessageWithoutBlockPlusPrefix(const char *szTag, KLIBSZHASH **ppHash, const KESTSMS *pSms, int kind)
{
    KESTSmsSendMessageWithoutBlock(szTag, ppHash, pSms, kind, 1);
}
