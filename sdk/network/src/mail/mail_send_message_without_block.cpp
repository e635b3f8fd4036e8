/*
 * Forwards a mail request to KESTMailSendMessage with 0 as its last argument.
 */
#include "kest/mail.h"

void KESTMailSendMessageWithoutBlock(const char *szTag, KLIBSZHASH **ppHash, const char *szRecipient,
                                     const KESTMAIL *pMail)
{
    KESTMailSendMessage(szTag, ppHash, szRecipient, pMail, 0);
}
