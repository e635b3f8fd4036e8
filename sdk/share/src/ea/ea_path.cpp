/*
 * Builds the path of an entry's working file from the entry's path and a suffix. KESTEADirPath
 * writes the directory part into the caller's buffer, and the rest is appended there: "/" and the
 * suffix, with the entry's name and "@" between them in file form. Lengths are checked before
 * anything is appended, because the Writer does no checking of its own.
 */
#include <cerrno>
#include <cstring>

#include "ea_split.h"
#include "kest/ea.h"
#include "kest/err.h"

namespace {

constexpr size_t kShortName = 242; // longest entry name in a working file's name
constexpr std::string_view kAlphabet = "1234567890abcdefghijklmnopqrstuvwxyz-_=+';[]{}~`.!@#$%^&*() ";

// A name over 242 bytes becomes exactly 242: its start, one character that
// sums up the cut tail, and an extension of up to 6 bytes kept.
std::string_view ShortName(std::string_view name, char (&buf)[kShortName])
{
    if (name.size() <= kShortName) return name;
    unsigned sum = 0;
    for (size_t i = kShortName - 1; i < name.size(); ++i) sum += static_cast<unsigned char>(name[i]);
    const char mark = kAlphabet[sum % kAlphabet.size()];
    // rfind looks only at the last 6 bytes, so a longer extension is cut like any other text. A
    // 300-byte name ending in ".jpeg" gives a 5-byte ext and a head of 242 - 5 - 1 = 236 bytes.
    size_t dot = name.substr(name.size() - 6).rfind('.');
    std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(name.size() - 6 + dot);
    size_t head = kShortName - ext.size() - 1;
    std::memcpy(buf, name.data(), head);
    buf[head] = mark;
    if (!ext.empty()) std::memcpy(buf + head + 1, ext.data(), ext.size());
    return std::string_view(buf, kShortName);
}

} // namespace

int KESTEAPath(int fileForm, const char *szPath, const char *szSuffix, char *szOut, int outSize)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szPath) || !KLIB_ARG_OK(KLIB_NULL != szSuffix) || !KLIB_ARG_OK(KLIB_NULL != szOut)) {
        return -1;
    }
    const std::string_view suffix(szSuffix);
    const size_t inLen = eapath::Trimmed(szPath).size();
    // A negative outSize counts as 0; cast directly it would become a huge size and pass.
    if (inLen + suffix.size() + 8 > static_cast<size_t>(outSize < 0 ? 0 : outSize) ||
        inLen + suffix.size() + 8 > eapath::kPathMax) {
        KLIB_ERR(ERR_NAME_TOO_LONG);
        errno = ENAMETOOLONG;
        return -1;
    }
    char shortBuf[kShortName];
    std::string_view name = eapath::SplitPath(szPath).name;
    if (fileForm) name = ShortName(name, shortBuf);
    if (KESTEADirPath(fileForm, szPath, szOut, outSize) != 0) return -1;
    size_t dirLen = std::strlen(szOut);
    // With a 10-byte directory, a 5-byte name and a 3-byte suffix, file form needs 10 + 1 + 6 + 3
    // = 20 bytes, so outSize must be at least 21.
    size_t len = dirLen + 1 + (fileForm ? name.size() + 1 : 0) + suffix.size();
    if (!eapath::Fits(len, outSize)) {
        KLIB_ERR(ERR_NAME_TOO_LONG);
        errno = ENAMETOOLONG;
        return -1;
    }
    eapath::Writer w(szOut + dirLen);
    w << "/";
    if (fileForm) w << name << "@";
    w << suffix;
    return 0;
}
