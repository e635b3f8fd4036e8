/*
 * Parses a name:password:gid:members record into a KESTGROUP. RecordSplit cuts the record into
 * four views without copying, then KESTGroupDBUnpack checks the name and gid and lays out the name
 * and members as NUL-ended strings in one local buffer. Pointers into that buffer are good only
 * until the function returns.
 */
#include <syslog.h>

#include <new>
#include <string>
#include <vector>

#include "account_internal.h"
#include "group_internal.h"
#include "kest/err.h"
#include "kest/group.h"

bool kgroup::RecordSplit(std::string_view rec, std::string_view f[4])
{
    for (int i = 0; i < 3; ++i) {
        size_t c = rec.find(':');
        if (c == std::string_view::npos) {
            KLIB_ERR(ERR_BAD_FORMAT);
            return false;
        }
        f[i] = rec.substr(0, c);
        rec.remove_prefix(c + 1);
    }
    // Exactly three colons are accepted: a:x:5:b passes, a:x:5:b:c is a format error.
    if (rec.find(':') != std::string_view::npos) {
        KLIB_ERR(ERR_BAD_FORMAT);
        return false;
    }
    f[3] = rec;
    return true;
}

int KESTGroupDBUnpack(const char *szRecord, KESTGROUP **ppGroup)
{
    if (szRecord == nullptr || ppGroup == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    std::string_view f[4];
    if (!kgroup::RecordSplit(szRecord, f)) {
        syslog(LOG_ERR, "%s:%d KLIBCStrSep() failed! kesterr=0x%04X", KLIB_SRC, __LINE__, KLIBCErrGet());
        return -1;
    }
    if (f[0].empty()) {
        KLIB_ERR(ERR_BAD_GROUP_NAME);
        return -1;
    }
    uint32_t gid;
    // The password field f[1] is neither checked nor kept.
    if (!kacct::IdParse(f[2], &gid)) return -1;
    try {
        // The copy holds the name and the members, each ended by a NUL.
        std::string text(f[0]);
        text.push_back('\0');
        const size_t membersAt = text.size();
        // The text is complete before the first pointer into it is taken, because growth could
        // move it; the loop below only overwrites commas.
        text.append(f[3]);
        std::vector<const char *> members;
        size_t start = membersAt;
        // Runs one step past the last character so that the last member is pushed as well: a,b
        // gives a and b. An empty field gives a single empty string, not an empty list.
        for (size_t i = membersAt; i <= text.size(); ++i) {
            if (i < text.size() && text[i] != ',') continue;
            if (i < text.size()) text[i] = '\0';
            members.push_back(text.c_str() + start);
            start = i + 1;
        }
        // The null pointer ends the array, as in gr_mem.
        members.push_back(nullptr);
        if (KESTGroupAlloc2(ppGroup, text.c_str(), gid, members.data()) != 0) {
            syslog(LOG_ERR, "%s:%d KESTGroupAlloc2 failed. kesterr=0x%04X", KLIB_SRC, __LINE__, KLIBCErrGet());
            return -1;
        }
        return 0;
    } catch (const std::bad_alloc &) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
}
