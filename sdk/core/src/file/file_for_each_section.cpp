/*
 * Calls a function for the section headers of a file in order, handing it the section's name and a
 * hash of its pairs. The whole file is read into memory first, then the headers are indexed, then
 * each section's lines are parsed. The caller's hash is cleared and refilled for each call, so fn
 * must take what it needs before returning. The entry point checks the arguments and turns a
 * failed allocation into an error code.
 */
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kestcore/file_lines.h"
#include "kestcore/file_sections.h"
#include "kest/err.h"
#include "kest/szlist.h"

namespace {

// The name of a header line, as KLIBCFileEnumSection cuts it: between the '['
// and the last ']', trailing white space gone.
std::string_view SectionHeaderName(std::string_view line)
{
    size_t end = line.size();
    while (end > 0 && kfile::IsCSpace(line[end - 1])) --end;
    // For "[data]\n" the loop leaves end at 6, and substr(1, 4) gives "data".
    return line.substr(1, end - 2);
}

struct SectionLines {
    std::string text;
    // Offsets rather than views, because text can move in memory while it grows.
    std::vector<std::pair<size_t, size_t>> at; // offset and length of each line
    std::string_view Get(size_t i) const { return std::string_view(text).substr(at[i].first, at[i].second); }
};

int WalkSections(const char *szFile, KLIBSZHASH **ppHash,
         const std::function<bool(const char *, KLIBSZHASH **)> &fn)
{
    kfile::LineReader in;
    if (!in.Open(szFile)) {
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    SectionLines lines;
    std::string_view line;
    while (in.Next(&line)) {
        lines.at.emplace_back(lines.text.size(), line.size());
        lines.text.append(line);
    }
    if (in.OutOfMemory()) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    if (in.Failed()) {
        KLIB_ERR(ERR_READ_FAILED);
        return -1;
    }
    std::vector<size_t> headers;
    // The keys are views into lines.text, which must not change from here on.
    std::unordered_map<std::string_view, size_t> first;
    for (size_t i = 0; i < lines.at.size(); ++i) {
        std::string_view l = lines.Get(i);
        if (!kfile::IsSectionLine(l)) continue;
        if (l.size() > 1023) {
            KLIB_ERR(ERR_BAD_FORMAT);
            return -1;
        }
        headers.push_back(i);
        first.emplace(SectionHeaderName(l), i);
    }
    KLIBSZLIST *pair = KLIBCSzListAlloc(512);
    if (pair == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    kfile::Buf copy;
    bool oom = false;
    // Repeated headers count too; this stands unless a section fails to parse or fn returns false.
    int result = int(headers.size());
    for (size_t h : headers) {
        std::string name(SectionHeaderName(lines.Get(h)));
        KLIBCSzHashClear(*ppHash);
        bool ok = true;
        // As KLIBCFileGetSection: any line that starts with '[' ends the section.
        for (size_t i = first[name] + 1; ok && i < lines.at.size(); ++i) {
            std::string_view l = lines.Get(i);
            if (!l.empty() && l[0] == '[') break;
            ok = kfile::StorePair(l, &copy, &pair, ppHash, &oom);
        }
        if (!ok) {
            if (oom) KLIB_ERR(ERR_OUT_OF_MEMORY);
            result = -1;
            break;
        }
        // False from fn stops the walk; a break is used so that the list below is still freed.
        if (!fn(name.c_str(), ppHash)) {
            result = -1;
            break;
        }
    }
    KLIBCSzListFree(pair);
    return result;
}

} // namespace

namespace kfile {

int ForEachSection(const char *szFile, KLIBSZHASH **ppHash,
                   const std::function<bool(const char *szName, KLIBSZHASH **ppHash)> &fn)
{
    if (szFile == nullptr || ppHash == nullptr || *ppHash == nullptr || !fn) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    try {
        return WalkSections(szFile, ppHash, fn);
    } catch (const std::bad_alloc &) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
}

} // namespace kfile
