/*
 * Keeps a log of renames as text lines of the form kind:oldKey:id. A change reads the whole log
 * into memory, edits the list of lines and replaces the file; a query parses the lines and skips
 * those that do not parse. The public functions that touch the file return 0 or an error code and
 * turn a failed allocation into such a code, so no bad_alloc leaves them.
 */
#include <cerrno>
#include <charconv>
#include <new>
#include <string>
#include <vector>

#include "account_rename_log.h"
#include "kest/err.h"
#include "kestcore/file_lines.h"
#include "kestcore/file_rewrite.h"

namespace {

// Every line of the log without its "\n"; a missing log has none.
uint32_t LinesRead(std::vector<std::string> *lines)
{
    kfile::LineReader in;
    if (!in.Open(krename::kLogPath)) return errno == ENOENT ? 0 : ERR_OPEN_FAILED;
    std::string_view line;
    while (in.Next(&line)) {
        line = kfile::StripNewline(line);
        if (!line.empty()) lines->emplace_back(line);
    }
    // The loop ends on a failure as well as at the end of the file. Without these checks Add and
    // Remove would take a partial list for the whole log and write it back, losing entries.
    if (in.OutOfMemory()) return ERR_OUT_OF_MEMORY;
    return in.Failed() ? ERR_READ_FAILED : 0;
}

uint32_t LinesWrite(const std::vector<std::string> &lines)
{
    kfile::FileRewrite rw;
    if (uint32_t e = rw.BeginReplace(krename::kLogPath, 0600)) return e;
    for (const std::string &l : lines)
        if (!kfile::Put(rw.Out(), l) || !kfile::Put(rw.Out(), "\n")) return ERR_WRITE_FAILED;
    return rw.Commit();
}

} // namespace

bool krename::LineParse(std::string_view line, Entry *out)
{
    // The outermost colons bound the fields, so a key may hold ':' itself: "user:a:b:7" gives kind
    // "user", key "a:b" and id 7.
    const size_t first = line.find(':'), last = line.rfind(':');
    // Refuses a line with fewer than two colons, an empty kind or an empty key.
    if (first == std::string_view::npos || first == last || first == 0 || last == first + 1) return false;
    const std::string_view kind = line.substr(0, first), key = line.substr(first + 1, last - first - 1),
                           id = line.substr(last + 1);
    for (char c : kind)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    for (unsigned char c : key)
        if (c < 0x20 || c == 0x7f) return false;
    uint32_t n = 0;
    if (id.empty() || id[0] < '0' || id[0] > '9') return false;
    auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), n);
    // The digits must reach the end of the line and fit 32 bits: "7x" and "4294967296" are both
    // refused.
    if (ec != std::errc() || end != id.data() + id.size()) return false;
    // *out is written after the last check, so a refused line leaves it unchanged.
    out->kind.assign(kind);
    out->oldKey.assign(key);
    out->id = n;
    return true;
}

std::string krename::LineFormat(const Entry &e)
{
    // Add and Remove compare whole lines with this text, so a changed format would no longer match
    // the lines already in a log.
    return e.kind + ":" + e.oldKey + ":" + std::to_string(e.id);
}

// Matching entries are appended in file order; what *out already holds stays.
uint32_t krename::Pending(std::string_view kind, std::vector<Entry> *out)
{
    try {
        std::vector<std::string> lines;
        if (uint32_t e = LinesRead(&lines)) return e;
        for (const std::string &l : lines) {
            Entry e;
            if (LineParse(l, &e) && e.kind == kind) out->push_back(std::move(e));
        }
        return 0;
    } catch (const std::bad_alloc &) {
        return ERR_OUT_OF_MEMORY;
    }
}

uint32_t krename::Add(const Entry &e)
{
    try {
        std::vector<std::string> lines;
        if (uint32_t err = LinesRead(&lines)) return err;
        const std::string line = LineFormat(e);
        // An entry already logged is a success and leaves the file untouched, so adding it again
        // is harmless.
        for (const std::string &l : lines)
            if (l == line) return 0;
        lines.push_back(line);
        return LinesWrite(lines);
    } catch (const std::bad_alloc &) {
        return ERR_OUT_OF_MEMORY;
    }
}

uint32_t krename::Remove(const std::vector<Entry> &done)
{
    try {
        std::vector<std::string> lines, kept;
        if (uint32_t err = LinesRead(&lines)) return err;
        for (const std::string &l : lines) {
            bool drop = false;
            // Lines are compared as text, not parsed: a line that LineParse refuses is carried
            // over unless it equals an entry's text, and repeated copies of a done entry all go.
            for (const Entry &e : done) drop = drop || l == LineFormat(e);
            if (!drop) kept.push_back(l);
        }
        // Equal sizes mean nothing was dropped, so the file is not rewritten.
        return kept.size() == lines.size() ? 0 : LinesWrite(kept);
    } catch (const std::bad_alloc &) {
        return ERR_OUT_OF_MEMORY;
    }
}

// *pReserved is also false when the log could not be read, so the caller must look at the returned
// code first.
uint32_t krename::Reserved(std::string_view kind, std::string_view key, bool *pReserved)
{
    *pReserved = false;
    try {
        std::vector<Entry> entries;
        if (uint32_t e = Pending(kind, &entries)) return e;
        for (const Entry &e : entries) *pReserved = *pReserved || e.oldKey == key;
        return 0;
    } catch (const std::bad_alloc &) {
        return ERR_OUT_OF_MEMORY;
    }
}
