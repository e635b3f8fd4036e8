/*
 * Passes a Skype account change to the shared account push, adding only the service kind.
 */
#include "kest/pushservice.h"
#include "notify_internal.h"

int KESTPushserviceUpdateSkypeAccount(const char *szAccount, const char *szCategory, char *szReply, int cbReply)
{
    return knotify::PushAccountUpdate(knotify::kSkype, szAccount, szCategory, szReply, cbReply);
}
