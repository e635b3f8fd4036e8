// The two record forms of a deny list, neither with a header: the old one of
// 8 bytes {u32 time, IPv4 address in network order} and the new one of 44
// {u32 time, address text zero-filled to 40}. The time keeps its bytes (the
// running machine's order in both forms).
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace updtdeny {

constexpr size_t kOldRec = 8;
constexpr size_t kNewRec = 44;
constexpr size_t kText = 40;

// Dotted decimal of four numbers 0..255 without leading zeros: every text the
// widening writes (0.0.0.0 included).
inline bool IsDottedQuad(std::string_view s)
{
    int parts = 0;
    size_t i = 0;
    while (parts < 4) {
        size_t start = i;
        unsigned v = 0;
        while (i < s.size() && i - start < 3 && s[i] >= '0' && s[i] <= '9')
            v = v * 10 + unsigned(s[i++] - '0');
        size_t len = i - start;
        if (len == 0 || v > 255 || (len > 1 && s[start] == '0'))
            return false;
        if (++parts < 4) {
            if (i >= s.size() || s[i] != '.')
                return false;
            ++i;
        }
    }
    return i == s.size();
}

// One address field of the wide form as a writer stores it: empty (a free
// slot) or a text of printable characters without blanks, then zero bytes
// only. Only for telling the administrator which entries of a widened list no
// reader will match: the list's form is its mark's (MarkPath), never its bytes'.
inline bool IsTextField(const char *p)
{
    size_t len = strnlen(p, kText);
    if (len == kText)
        return false;
    for (size_t i = 0; i < len; ++i)
        if (p[i] <= ' ' || p[i] > '~')
            return false;
    for (size_t i = len; i < kText; ++i)
        if (p[i] != '\0')
            return false;
    return true;
}

// The mark beside a list that holds the wide form (or will, when a list is
// made there): made by the widening, before the widened list is renamed into
// place, and never removed. A mark with the sealed "<list>.updater" still
// beside it is a widening whose rename is yet to be done.
inline std::string MarkPath(const char *szPath)
{
    return std::string(szPath) + ".wide";
}

// The old records widened, in order; a partial last record is dropped.
inline std::string Widen(const char *data, size_t size)
{
    size_t n = size / kOldRec;
    std::string out(n * kNewRec, '\0');
    for (size_t i = 0; i < n; ++i) {
        const unsigned char *old = reinterpret_cast<const unsigned char *>(data) + i * kOldRec;
        char *rec = out.data() + i * kNewRec;
        std::memcpy(rec, old, 4);
        std::snprintf(rec + 4, kText, "%u.%u.%u.%u", old[4], old[5], old[6], old[7]);
    }
    return out;
}

// Widens the list at szPath (UPDTConvertIPv4Records) unless its mark says
// it is wide: 0 when it is in the wide form afterwards (or missing, or empty;
// marked in every case), -1 (logged) when it stays as it was.
int ConvertRecords(const char *szPath);

}  // namespace updtdeny
