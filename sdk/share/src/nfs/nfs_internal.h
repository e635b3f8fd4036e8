// Inside the nfs component: the exports format as this library writes and
// splits it.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "kest/nfs.h"

namespace knfs {

// The path as an exports line holds it: control characters, white space, '"',
// '\' and '#' as "\ooo".
std::string EscapedPath(std::string_view path);
// A client name that cannot add hosts or options to a line: 1 to 1023 bytes
// of A-Z a-z 0-9 . - _ * ? [ ] : / @.
bool ClientIsValid(const char *szClient);

// One logical line of an exports file: its bytes as they stand (continuations
// and the final newline included) and the path it exports, unescaped (empty
// for blank and comment lines).
struct Line {
    std::string_view raw;
    std::string path;
};
std::vector<Line> SplitLogicalLines(std::string_view text);

// The entry a rule stands for; the client name is the rule's own.
void EntryFromRule(const KESTNFSRULE &rule, KPLAT_EXPORTENT *pEntry);

} // namespace knfs
