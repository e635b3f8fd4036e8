// Arbitrary text as an exports file: through the host export-entry library's
// reader, and through the logical-line splitter of the rule writer. The lines
// the writer keeps must split again into the same lines.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "exports_parse.h"
#include "../sdk/share/src/nfs/nfs_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view text(reinterpret_cast<const char *>(data), size);
    std::vector<kexports::Entry> entries = kexports::Parse(text);
    for (const kexports::Entry &e : entries)
        if (e.path.empty() || e.path[0] != '/' || e.path.size() > 1027 || e.client.empty()) abort();

    std::vector<knfs::Line> lines = knfs::SplitLogicalLines(text);
    std::string whole, kept;
    std::vector<std::string_view> keptLines;
    std::string drop = lines.empty() ? std::string() : lines[0].path;
    for (const knfs::Line &l : lines) {
        whole.append(l.raw);
        if (!drop.empty() && l.path == drop) continue;
        kept.append(l.raw);
        keptLines.push_back(l.raw);
    }
    if (whole != text) abort(); // the split loses no byte
    std::vector<knfs::Line> again = knfs::SplitLogicalLines(kept);
    if (again.size() != keptLines.size()) abort();
    for (size_t i = 0; i < again.size(); ++i)
        if (again[i].raw != keptLines[i]) abort();
    return 0;
}
