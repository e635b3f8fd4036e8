/*
 * Passes an MSN account change to the shared account push, which gets only the service kind from
 * here.
 */
#include "kest/pushservice.h"
#include "notify_internal.h"

int KESTPushserviceUpdateMsnAccount(const char *szAccount, const char *szCategory, char *szReply, int cbReply)
{
    return knotify::PushAccountUpdate(knotify::kMsn, szAccount, szCategory, szReply, cbReply);
}
