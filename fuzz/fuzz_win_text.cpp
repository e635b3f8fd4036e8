// Output of the SMB suite's tools and the domain address files: the getauthuser
// line, the wbinfo -s and -D answers, the KDC and PDC files. Every piece handed
// out must lie inside the input, and the joined KDC list must fit its buffer.
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>

#include "../sdk/account/src/win_internal.h"
#include "kest/err.h"

// An empty part passes whatever its pointer is, since a default string_view holds a null pointer
// and owns no bytes. A part may end exactly at the end of the whole.
static bool Inside(std::string_view whole, std::string_view part)
{
    return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view text(reinterpret_cast<const char *>(data), size);

    kwin::AuthParts auth;
    if (kwin::AuthLineParse(text, &auth)) {
        if (!Inside(text, auth.domain) || !Inside(text, auth.user) || !Inside(text, auth.pass)) abort();
        // The domain is only checked for its place in the text; the user and password must also
        // stay on one line.
        if (auth.user.find('\n') != std::string_view::npos || auth.pass.find('\n') != std::string_view::npos)
            abort();
    }

    std::string_view name;
    if (kwin::SidNameParse(text, &name) && (!Inside(text, name) || name.find('\n') != std::string_view::npos))
        abort();

    std::string_view sid;
    if (kwin::DomainSidParse(text, &sid) && (!Inside(text, sid) || sid.find('\n') != std::string_view::npos))
        abort();

    // Size 1 has room for the terminating NUL alone, so only an empty list with a result of 0
    // passes there.
    for (size_t cb : {size_t(1), size_t(16), size_t(128)}) {
        std::string list;
        size_t n = kwin::KdcListJoin(text, cb, &list);
        // The result must be 0 exactly when the list is empty, and the list plus its NUL must fit
        // in cb.
        if ((n == 0) != list.empty() || (n > 0 && list.size() + 1 > cb) || list.find('\n') != std::string::npos)
            abort();
    }

    std::string_view addr;
    uint32_t e = kwin::PdcAddrParse(text, &addr);
    if (e == 0 && (addr.empty() || addr.size() >= 16 || !Inside(text, addr) || addr.find(':') != std::string_view::npos))
        abort();
    if (e != 0 && e != ERR_READ_FAILED && e != ERR_BAD_PDC_ADDRESS) abort();

    for (const std::string &s : kwin::ServerListSplit(text))
        if (s.empty() || s.find_first_of(", \t:") != std::string::npos) abort();

    // The join's parsers and name checks: what passes holds only allowed bytes.
    for (size_t cb : {size_t(1), size_t(8), size_t(16), size_t(64)}) {
        // The size counts the terminating NUL, so a candidate for 16 may have at most 15 bytes.
        std::string wg = kwin::WorkgroupCandidate(text, cb);
        if (!wg.empty() && (wg.size() >= cb || !kwin::NetbiosNameOk(wg))) abort();
    }
    std::string_view wgName;
    int r = kwin::WorkgroupFileName(text, &wgName);
    if (r == 0 && (wgName.empty() || !Inside(text, wgName) || wgName.find('\n') != std::string_view::npos)) abort();
    auto hostByte = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
               c == '_';
    };
    // Both checks answer to the same rule, in one direction: an accepted text must keep it, while
    // a refusal is not questioned.
    for (bool ok : {kwin::ServerEntryOk(text), kwin::RealmOk(text)})
        if (ok && (text.empty() || text.size() > 255 || text[0] == '-' || text[0] == '.' ||
                   !std::all_of(text.begin(), text.end(), hostByte)))
            abort();
    if (kwin::NetbiosNameOk(text))
        for (unsigned char c : text)
            if (c < 0x20 || c == 0x7F || std::string_view(";=\"><*+:\\|?,[]/").find(char(c)) != std::string_view::npos)
                abort();
    return 0;
}
