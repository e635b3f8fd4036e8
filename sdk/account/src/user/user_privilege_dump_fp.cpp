/*
 * Writes one user's privileges as a "name:id:id" line. The line is built whole in memory, with
 * encoding only for items that need it, and goes out in a single fwrite, so a rejected item leaves
 * nothing of the line in the file.
 */
#include <syslog.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "kest/err.h"
#include "kest/str.h"
#include "kest/user.h"

int KLIBUserPrivilegeDumpFp(FILE *fp, const char *szName, const KLIBSZLIST *pList)
{
    if (fp == nullptr || szName == nullptr || pList == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // A line break would add a line to the privilege file.
    if (std::strpbrk(szName, "\r\n") != nullptr) {
        KLIB_ERR(ERR_BAD_FORMAT);
        return -1;
    }
    std::string line = std::string(szName) + ":", enc;
    bool first = true;
    for (int i = 0; i < pList->nItem; ++i) {
        const char *item = KLIBCSzListGet(pList, i);
        // A null item adds no field, while an empty one does: "A", "" and "B" give "name:A::B".
        if (item == nullptr) continue;
        // Most items hold nothing to encode: they go as they are, in one scan.
        const size_t plain = std::strcspn(item, "\r\n:;");
        const char *stop = item + plain;
        // The scan stops at the first special character, so after a ':' or ';' the rest must still
        // be searched for a line break, as in "a:b\n".
        if (*stop == '\r' || *stop == '\n' || (*stop != '\0' && std::strpbrk(stop, "\r\n") != nullptr)) {
            KLIB_ERR(ERR_BAD_FORMAT);
            return -1;
        }
        if (!first) line += ':';
        first = false;
        if (*stop == '\0') {
            line.append(item, plain);
            continue;
        }
        // Leaves room for each byte to become two, plus the terminator: 7 bytes for "a:b".
        enc.assign(2 * std::strlen(item) + 1, '\0');
        if (KLIBCStrEncodeColon(item, enc.data(), enc.size()) < 0) {
            syslog(LOG_ERR, "%s:%d KLIBCStrEncodeColon failed. error[0x%04X %s:%d]", KLIB_SRC, __LINE__,
                   KLIBCErrGet(), KLIBCErrGetFile(), KLIBCErrGetLine());
            return -1;
        }
        // Taken as a C string, since enc is padded with zero bytes beyond the encoded text.
        line += enc.c_str();
    }
    line += '\n';
    if (std::fwrite(line.data(), 1, line.size(), fp) != line.size()) {
        KLIB_ERR(ERR_WRITE_FAILED);
        return -1;
    }
    return 0;
}
