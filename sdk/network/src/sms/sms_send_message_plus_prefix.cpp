/*
 * Sends through KESTSmsSendMessage with prefix mode 1, which puts a plus before the phone numbers.
 */
#include "kest/sms.h"

void KESTSmsSendMessagePlusPrefix(const char *szTag, KLIBSZHASH **ppHash, const KESTSMS *pSms, int kind)
{
    KESTSmsSendMessage(szTag, ppHash, pSms, kind, 1);
}
