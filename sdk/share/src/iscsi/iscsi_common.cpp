// Helpers of the iSCSI sources (declared in iscsi_internal.h).
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <syslog.h>

#include "kestcore/file_rewrite.h"
#include "kestcore/text_control.h"
#include "iscsi_internal.h"
#include "kest/err.h"

namespace iscsi {

bool TakeLock(const char *szSrc, const File &file, Lock *pLock)
{
    if (pLock->Held())
        return true;
    syslog(LOG_ERR, "%s:%d failed to lock iscsi %s, kesterr=[0x%04X %s:%d]", szSrc, __LINE__, file.lockWhat,
           KLIBCErrGet(), KLIBCErrGetFile(), KLIBCErrGetLine());
    return false;
}

void ListFree(ISCSI_LIST *pHead, size_t linkOffset)
{
    ISCSI_LIST *p = pHead->next;
    while (p != pHead) {
        ISCSI_LIST *next = p->next;
        std::free(reinterpret_cast<char *>(p) - linkOffset);
        p = next;
    }
    ListInit(pHead);
}

bool TextOk(const char *sz, size_t cbField)
{
    if (sz == nullptr || std::memchr(sz, '\0', cbField) == nullptr)
        return false;
    // Written bare after '=' and read back trimmed: a value that would come
    // back changed (blanks at an end, enclosing quotes) is refused, and so is
    // one the section writer refuses (a '\\' at its end), before any file is made.
    return !ktext::HasControl(sz) && std::strpbrk(sz, "[]") == nullptr && ktext::ReadsBack(sz) &&
           !kfile::BadSectionValue(sz);
}

bool InitiatorOk(const char *sz)
{
    return sz != nullptr && sz[0] != '\0' && TextOk(sz, std::strlen(sz) + 1) && std::strchr(sz, ' ') == nullptr;
}

bool IqnOk(const char *sz, size_t cbField)
{
    if (!TextOk(sz, cbField))
        return false;
    if (strncmp(sz, "iqn.", 4) != 0 && strncmp(sz, "eui.", 4) != 0 && strncmp(sz, "naa.", 4) != 0)
        return false;
    for (const char *p = sz; *p != '\0'; ++p) {
        char c = *p;
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '-' || c == ':';
        if (!ok)
            return false;
    }
    return true;
}

int32_t ToInt32(const char *sz)
{
    long long v = sz != nullptr ? std::strtoll(sz, nullptr, 10) : 0;
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v);
}

uint32_t ToUint32(const char *sz)
{
    long long v = sz != nullptr ? std::strtoll(sz, nullptr, 10) : 0;
    return v < 0 ? 0 : v > UINT32_MAX ? UINT32_MAX : uint32_t(v);
}

uint64_t ToUint64(const char *sz)
{
    if (sz == nullptr)
        return 0;
    const char *p = sz;
    while (*p == ' ' || *p == '\t')
        ++p;
    // strtoull would turn "-1" into the largest value.
    if (*p == '-')
        return 0;
    errno = 0;
    unsigned long long v = std::strtoull(p, nullptr, 10);
    return errno == ERANGE ? UINT64_MAX : uint64_t(v);
}

bool IsYes(const char *sz) { return sz != nullptr && strcasecmp(sz, "yes") == 0; }

} // namespace iscsi
