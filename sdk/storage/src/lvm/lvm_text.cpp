/*
 * Parses and checks the text around LVM: device paths, and the lines printed by its listing tools.
 * Lines are cut at the first newline, split into string views and converted, and the pieces are
 * then copied into fixed-size struct fields, cut to fit and terminated. Numbers are checked before
 * the output struct is filled, so a refused line leaves no half-filled result. Views handed back
 * point into the caller's text, which must outlive them.
 */
#include <cstring>

#include "keststorage/lvm_text.h"

namespace kstor {

namespace {

template <size_t N>
void LvmFieldCopy(char (&dst)[N], std::string_view src)
{
    size_t n = src.size() < N - 1 ? src.size() : N - 1;
    if (n > 0) // an empty view may hold no pointer at all
        memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

// "<a><b>" into a field, cut to its size.
template <size_t N>
void LvmFieldJoin(char (&dst)[N], std::string_view a, std::string_view b)
{
    size_t na = a.size() < N - 1 ? a.size() : N - 1;
    if (na > 0)
        memcpy(dst, a.data(), na);
    // na is at most N - 1, so the space left cannot wrap below zero. With N = 8, "/dev/" and
    // "vg12" give "/dev/vg".
    size_t nb = b.size() < N - 1 - na ? b.size() : N - 1 - na;
    if (nb > 0)
        memcpy(dst + na, b.data(), nb);
    dst[na + nb] = '\0';
}

// Up to cMax tokens separated by runs of delimiters (strtok's way); the count.
int LvmTokens(std::string_view line, std::string_view delims, std::string_view *tokens, int cMax)
{
    // A run of delimiters counts as one, so an empty column vanishes: "a||b" yields two tokens,
    // and the callers refuse a line that comes up short.
    int n = 0;
    size_t pos = 0;
    while (n < cMax) {
        pos = line.find_first_not_of(delims, pos);
        if (pos == std::string_view::npos)
            break;
        size_t end = line.find_first_of(delims, pos);
        if (end == std::string_view::npos)
            end = line.size();
        tokens[n++] = line.substr(pos, end - pos);
        pos = end;
    }
    return n;
}

std::string_view LvmLineCut(std::string_view line)
{
    size_t nl = line.find('\n');
    return nl == std::string_view::npos ? line : line.substr(0, nl);
}

bool LvmDigitsInt32(std::string_view text, int32_t *pValue)
{
    // Ten digits cover 2147483647 and keep the int64_t sum from overflowing; 9999999999 gets
    // through the loop and is refused after it.
    if (text.empty() || text.size() > 10)
        return false;
    int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    if (v > INT32_MAX)
        return false;
    *pValue = int32_t(v);
    return true;
}

constexpr std::string_view kLvmListDelims = " \t|";

}  // namespace

bool LvmLvNameOk(std::string_view name)
{
    // As a path part, "." or ".." would lead to the group's folder or its parent.
    if (name.empty() || name.size() > 127 || name == "." || name == "..")
        return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                  c == '.' || c == '+' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

bool LvmPathSplit(std::string_view path, LVM_PATH_INFO *pInfo)
{
    constexpr std::string_view prefix = "/dev/vg";
    if (path.substr(0, prefix.size()) != prefix)
        return false;
    std::string_view rest = path.substr(prefix.size());
    size_t slash = rest.find('/');
    // For "/dev/vg12/lv", rest is "12/lv" and digits "12"; with no slash the whole rest is taken.
    std::string_view digits = rest.substr(0, slash);
    // "vg01" would name vg1, another group.
    if (digits.size() > 1 && digits[0] == '0')
        return false;
    int32_t number = 0;
    if (!LvmDigitsInt32(digits, &number))
        return false;
    std::string_view lv;
    if (slash != std::string_view::npos) {
        lv = rest.substr(slash + 1);
        if (!LvmLvNameOk(lv))
            return false;
    }
    *pInfo = LVM_PATH_INFO{};
    pInfo->vgNumber = number;
    LvmFieldJoin(pInfo->vgPath, prefix, digits);
    LvmFieldJoin(pInfo->vgName, "vg", digits);
    LvmFieldCopy(pInfo->lvName, lv);
    return true;
}

bool LvmVgPathOk(std::string_view path)
{
    LVM_PATH_INFO info;
    return LvmPathSplit(path, &info) && info.lvName[0] == '\0';
}

bool LvmDevPathOk(std::string_view path)
{
    if (path.empty() || path[0] != '/' || path.find('\n') != std::string_view::npos)
        return false;
    size_t pos = 0;
    // The <= lets the last part be checked too, even an empty one; end + 1 then passes the size
    // and ends the loop. Only a whole part equal to ".." is refused, so "/dev/a..b" passes.
    while (pos <= path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string_view::npos)
            end = path.size();
        if (path.substr(pos, end - pos) == "..")
            return false;
        pos = end + 1;
    }
    return true;
}

bool LvmNumber(std::string_view text, uint64_t *pValue)
{
    // Reading stops at the first other character, so "4194304B" gives 4194304; text without a
    // leading digit is refused.
    uint64_t v = 0;
    size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        uint64_t d = uint64_t(text[i] - '0');
        // Tested before multiplying, since v * 10 + d would wrap without a sign.
        if (v > (UINT64_MAX - d) / 10)
            return false;
        v = v * 10 + d;
    }
    if (i == 0)
        return false;
    *pValue = v;
    return true;
}

bool LvmVgLineParse(std::string_view line, LVM_VG_SB *pSb)
{
    std::string_view f[5];
    if (LvmTokens(LvmLineCut(line), kLvmListDelims, f, 5) < 5)
        return false;
    uint64_t size = 0, free = 0, extent = 0;
    if (!LvmNumber(f[2], &size) || !LvmNumber(f[3], &free) || !LvmNumber(f[4], &extent))
        return false;
    LvmFieldCopy(pSb->name, f[0]);
    // Built from the stored name, so a cut name and its path still agree.
    LvmFieldJoin(pSb->path, "/dev/", pSb->name);
    LvmFieldCopy(pSb->uuid, f[1]);
    pSb->size = size;
    pSb->free = free;
    pSb->extentSize = extent;
    return true;
}

bool LvmLvLineParse(std::string_view line, std::string_view vgPath, LVM_LV_INFO *pLv)
{
    std::string_view f[3];
    if (LvmTokens(LvmLineCut(line), kLvmListDelims, f, 3) < 3)
        return false;
    uint64_t size = 0;
    if (!LvmNumber(f[2], &size))
        return false;
    LvmFieldCopy(pLv->name, f[0]);
    char dir[sizeof pLv->path];
    LvmFieldJoin(dir, vgPath, "/");
    LvmFieldJoin(pLv->path, dir, pLv->name);
    LvmFieldCopy(pLv->uuid, f[1]);
    pLv->size = size;
    return true;
}

bool LvmPvNameLine(std::string_view line, std::string_view *pName)
{
    line = LvmLineCut(line);
    // The first two characters are dropped unread, as the listing's indent: "  /dev/sda5" gives
    // "/dev/sda5".
    if (line.size() <= 2)
        return false;
    *pName = line.substr(2);
    return true;
}

bool LvmPvLineParse(std::string_view line, LVM_PV_SB *pPv)
{
    *pPv = LVM_PV_SB{};
    line = LvmLineCut(line);
    if (line.size() < 2)
        return false;
    line.remove_prefix(2);
    std::string_view f[4];
    // Unlike LvmTokens, this keeps empty columns in place, so a PV without a group still has its
    // count in f[3]. Columns missing at the end stay empty.
    for (int i = 0; i < 4; ++i) {
        size_t bar = line.find('|');
        f[i] = line.substr(0, bar);
        if (bar == std::string_view::npos) {
            line = {};
            break;
        }
        line.remove_prefix(bar + 1);
    }
    int32_t count = 0;
    if (!f[3].empty() && !LvmDigitsInt32(f[3], &count))
        return false;
    LvmFieldCopy(pPv->pvName, f[0]);
    // Other group names leave vgPath empty, as it was cleared above.
    if (f[1].substr(0, 2) == "vg")
        LvmFieldJoin(pPv->vgPath, "/dev/", f[1]);
    LvmFieldCopy(pPv->vgUuid, f[2]);
    pPv->pvCount = count;
    return true;
}

LvmColonFields LvmColonLineSplit(std::string_view line)
{
    LvmColonFields out;
    line = LvmLineCut(line);
    size_t lead = line.find_first_not_of(" \t");
    line.remove_prefix(lead == std::string_view::npos ? line.size() : lead);
    // "a:b" sets pv to "a" and vg to "b", leaves lv unset and adds one to cSep; text after a third
    // colon is dropped.
    std::string_view *fields[3] = {&out.pv, &out.vg, &out.lv};
    for (std::string_view *field : fields) {
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            *field = line;
            return out;
        }
        *field = line.substr(0, colon);
        line.remove_prefix(colon + 1);
        ++out.cSep;
    }
    return out;
}

}  // namespace kstor
