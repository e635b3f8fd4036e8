/*
 * Translates between exports text and the values the rule functions use. SplitLogicalLines cuts a
 * file into logical lines, with PathOf reading each one's path, so a rewrite can pick out one
 * path's lines and copy the rest. EscapedPath goes the other way, and EntryFromRule turns a rule
 * into the entry that NFSEntryWrite prints.
 */
#include <cstdio>
#include <cstring>

#include "nfs/nfs_internal.h"

std::string knfs::EscapedPath(std::string_view path)
{
    std::string out;
    out.reserve(path.size());
    for (unsigned char c : path) {
        // The byte is unsigned, so UTF-8 bytes from 0x80 up pass through unchanged. A space
        // becomes "\040": four characters and the terminator fill buf.
        if (c < 0x20 || c == 0x7F || c == ' ' || c == '"' || c == '\\' || c == '#') {
            char buf[5];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else {
            out.push_back(char(c));
        }
    }
    return out;
}

bool knfs::ClientIsValid(const char *szClient)
{
    if (szClient == nullptr) return false;
    // The bound keeps the scan to 1024 bytes; reaching it means the name is too long.
    size_t n = strnlen(szClient, 1024);
    // exports(5) reads a token beginning with '-' as options, not a client.
    if (n == 0 || n > 1023 || szClient[0] == '-') return false;
    for (size_t i = 0; i < n; ++i) {
        char c = szClient[i];
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  std::strchr(".-_*?[]:/@", c) != nullptr;
        if (!ok) return false;
    }
    return true;
}

namespace {

// The first token of a logical line's text, "\ooo" escapes undone. The
// server reads a '#' outside quotes as the start of a comment, in a token too.
std::string PathOf(std::string_view text)
{
    // Quotes are tracked first, because a '#' inside them belongs to the path.
    bool quoted = false;
    for (size_t k = 0; k < text.size(); ++k) {
        if (text[k] == '"') quoted = !quoted;
        if (text[k] == '#' && !quoted) {
            text = text.substr(0, k);
            break;
        }
    }
    size_t i = text.find_first_not_of(" \t");
    if (i == std::string_view::npos) return {};
    std::string_view raw;
    if (text[i] == '"') {
        size_t close = text.find('"', i + 1);
        // Without a closing quote, the path runs to the end of the text.
        raw = text.substr(i + 1, close == std::string_view::npos ? std::string_view::npos : close - i - 1);
    } else {
        size_t end = text.find_first_of(" \t", i);
        raw = text.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
    }
    std::string path;
    auto oct = [](char d) { return d >= '0' && d <= '7'; };
    for (size_t k = 0; k < raw.size(); ++k) {
        // "\040" gives 0*64 + 4*8 + 0 = 32, a space. A backslash without three octal digits after
        // it stays as it is.
        if (raw[k] == '\\' && k + 3 < raw.size() && oct(raw[k + 1]) && oct(raw[k + 2]) && oct(raw[k + 3])) {
            path.push_back(char((raw[k + 1] - '0') * 64 + (raw[k + 2] - '0') * 8 + (raw[k + 3] - '0')));
            k += 3;
        } else {
            path.push_back(raw[k]);
        }
    }
    return path;
}

} // namespace

std::vector<knfs::Line> knfs::SplitLogicalLines(std::string_view text)
{
    std::vector<Line> lines;
    size_t start = 0;
    while (start < text.size()) {
        std::string joined;
        size_t pos = start;
        for (;;) {
            size_t nl = text.find('\n', pos);
            size_t end = nl == std::string_view::npos ? text.size() : nl;
            std::string_view phys = text.substr(pos, end - pos);
            // A backslash joins lines only when a newline follows it; at the very end of the text
            // it is kept.
            bool cont = nl != std::string_view::npos && !phys.empty() && phys.back() == '\\';
            joined.append(cont ? phys.substr(0, phys.size() - 1) : phys);
            pos = nl == std::string_view::npos ? text.size() : nl + 1;
            if (!cont) break;
        }
        // raw points into the caller's text, which must outlive the lines. It is never empty, so
        // callers may look at its last byte.
        lines.push_back({text.substr(start, pos - start), PathOf(joined)});
        start = pos;
    }
    return lines;
}

void knfs::EntryFromRule(const KESTNFSRULE &rule, KPLAT_EXPORTENT *pEntry)
{
    std::memset(pEntry, 0, sizeof *pEntry);
    // The name is borrowed, so the rule must outlive the entry.
    pEntry->e_hostname = const_cast<char *>(rule.client);
    pEntry->e_flags = KPLAT_EXP_NOSUBTREECHECK | KPLAT_EXP_NOAUTHNLM;
    if (!rule.writable) pEntry->e_flags |= KPLAT_EXP_READONLY;
    if (!rule.sync) pEntry->e_flags |= KPLAT_EXP_ASYNC;
    if (rule.squash == KEST_NFS_SQUASH_ROOT || rule.squash == KEST_NFS_SQUASH_ANON) {
        pEntry->e_flags |= KPLAT_EXP_ROOTSQUASH;
        // KESTNFSRuleGet tells the two squash kinds apart by this uid, so both places must agree
        // on 1024.
        pEntry->e_anonuid = rule.squash == KEST_NFS_SQUASH_ROOT ? 1024 : 1025;
        pEntry->e_anongid = 100;
    }
}
