// Shared by the LVM sources: running the LVM tools and removing a group's
// device folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace klvm {

// argv[0] is the program's absolute path, and the name the child sees.
using Argv = std::vector<std::string>;

// The command as log lines show it: argv joined by blanks.
std::string CommandText(const Argv &argv);

// Runs a listing tool, stderr on /dev/null. 0 with its whole output in *pOut,
// whatever its exit status; else the error code: the tool could not be run,
// or printed more than a listing can hold (never parsed half).
uint32_t ListingRun(const Argv &argv, std::string *pOut);

// Calls fn(line) for each line of text, without its newline.
template <class Fn>
void LinesEach(std::string_view text, Fn fn)
{
    while (!text.empty()) {
        size_t nl = text.find('\n');
        fn(text.substr(0, nl));
        if (nl == std::string_view::npos)
            break;
        text.remove_prefix(nl + 1);
    }
}

// Runs a removal tool (at most four arguments) with its streams on /dev/null:
// the exit status (0 success, 255 not run), -1 when it could not be started
// or ended by a signal (ERR_CHILD_FAILED set).
int RemovalRun(const Argv &argv);

// Removes a group's device folder: its entries, never followed (a folder
// among them fails), then the folder itself. True also when it is gone.
bool VgDirRemove(const char *szPath);

}  // namespace klvm
