#include <cstdio>

#include "kest/updt.h"
#include "kestupdt/progress_internal.h"

int UPDTSetMessage(const char *szKey, const char *szValue)
{
    if (szKey == nullptr || szValue == nullptr)
        return -1;
    char text[1024];
    snprintf(text, sizeof text, "%s=\"%s\"", szKey, szValue);
    // Cut after the text so that a shorter message leaves nothing of a longer one.
    return UPDTWriteFileLockedEx(UPDT_MESSAGE_FILE, text, 1, true);
}
