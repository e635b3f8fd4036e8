/*
 * Returns 1 for names beginning and ending with '@', even "@" alone.
 */
#include <cstring>

#include "kest/share.h"

int ShareNameIsEncryptDir(const char *szName)
{
    if (szName == nullptr || szName[0] != '@') return 0;
    return std::strrchr(szName, '@') == szName + std::strlen(szName) - 1 ? 1 : 0;
}
