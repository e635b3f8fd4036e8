/*
 * Extracts the sending interval from a push reply. On failure szOut is left untouched, so the
 * caller must initialise it, as PushSend does with a zeroed buffer.
 */
#include <cstdio>
#include <string>
#include <syslog.h>

#include "kest/pushservice.h"
#include "notify_internal.h"

void GetSendingInterval(const char *szReply, char *szOut, int cbOut)
{
    if (szReply == nullptr || szOut == nullptr || cbOut <= 0) return;
    std::string value;
    if (!knotify::SendingInterval(std::string_view(szReply).substr(0, 4095), &value)) {
        syslog(LOG_ERR, "%s(%s:%d): HTTP status parse error: %s\n", "GetSendingInterval", KLIB_SRC, __LINE__, szReply);
        return;
    }
    std::snprintf(szOut, size_t(cbOut), "%s", value.c_str());
}
