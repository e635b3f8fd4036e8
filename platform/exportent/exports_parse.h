// The exports-file reader behind the host build of the export-entry library:
// the exports format as the Linux NFS server reads it, reduced to the fields
// the library hands out. Test equipment, not product.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kexports {

struct Entry {
    std::string client;
    std::string path;
    int32_t flags = 0;
    int32_t anonuid = 65534;
    int32_t anongid = 65534;
    int32_t fsid = 0;
    bool hasUuid = false;
    std::string uuid; // fsid given as text
    bool hasMountpoint = false;
    std::string mountpoint;
    int32_t fslocMethod = 0;
    std::string fslocData;
};

// The logical lines of the text: continuations joined, comments dropped.
std::vector<std::string> LogicalLines(std::string_view text);
// The entries of one logical line, in order; a malformed part ends the line
// (the entries before it are kept).
void ParseLine(std::string_view line, std::vector<Entry> *pOut);
// Every entry of the text.
std::vector<Entry> Parse(std::string_view text);

} // namespace kexports
