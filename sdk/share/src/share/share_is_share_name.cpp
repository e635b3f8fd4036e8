#include <cstring>

#include "kest/share.h"
#include "kest/unicode.h"

int BlKLIBIsShareName(const char *szName)
{
    if (szName == nullptr || *szName == '\0') return 0;
    // Not valid UTF-8: the count fails.
    int cch = KLIBCUnicodeUTF8StrCountChar(szName);
    if (cch < 0 || cch > 32) return 0;
    size_t len = std::strlen(szName);
    if (szName[0] == ' ' || szName[0] == '-' || szName[len - 1] == ' ') return 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(szName); *p; ++p) {
        unsigned char c = *p;
        bool ok = c >= 0x80 || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '.' || c == '_' || c == ' ';
        if (!ok) return 0;
    }
    // smb.conf reads a section of a reserved name ([global], [home] ...) as
    // that section, in any case; "." and ".." name other folders.
    if (KESTShareSectionTypeGet(szName) == 1 || std::strcmp(szName, ".") == 0 || std::strcmp(szName, "..") == 0)
        return 0;
    return 1;
}
