#include <string_view>

#include "kestcore/file_lines.h"
#include "kest/err.h"
#include "kest/file.h"

int KLIBCFileLineKeyMatch(char *szLine, const char *szKey)
{
    if (szLine == nullptr || szKey == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return 0;
    }
    std::string_view line(szLine);
    kfile::KeyPiece kp;
    if (kfile::IsComment(line) || !kfile::FindKeyPiece(line, &kp)) return 0;
    // Callers that rewrite the line use what is left: the raw key text.
    if (kp.hasEq) szLine[kp.end] = '\0';
    kfile::Buf scratch;
    std::string_view key;
    if (!kfile::Trim(line.substr(kp.begin, kp.end - kp.begin), &scratch, &key)) return 0;
    return key == szKey ? 1 : 0;
}
