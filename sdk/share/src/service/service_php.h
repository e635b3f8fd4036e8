// The pure text rules of the two PHP settings edits, apart from their files,
// so that they can be fuzzed.
#pragma once
#include <string_view>

#include "kestcore/file_lines.h"

namespace kservice {

// Whether the extension-list line (with or without its newline) is an entry of
// the extension: its key, less one leading ';', is "extension" and its value is
// the name. 1 yes, 0 no, -1 memory ran out.
int PhpExtensionLineIs(std::string_view line, std::string_view name);

// The open_basedir value read, after adding (add) or removing the directory,
// comparing whole ':'-separated entries with blanks around them ignored.
// False when memory ran out.
bool PhpOpenBasedirEdit(std::string_view value, std::string_view dir, bool add, kfile::Buf *out);

} // namespace kservice
