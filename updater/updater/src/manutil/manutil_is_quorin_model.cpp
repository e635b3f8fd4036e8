/*
 * Decides whether the unit is a quorin model, first from the "unique" value of the system info
 * file, then from the ending of a kernel entry's first line. Values that cannot be read give 0.
 */
#include <cstring>
#include <string_view>

#include "kest/file.h"
#include "kest/plat_kernel.h"
#include "kest/updt_check.h"

int KESTIsQuorinModel(void)
{
    char unique[100];
    if (KLIBCFileGetKeyValue(UPDT_SYS_INFO_FILE, "unique", unique, sizeof unique, 0) <= 0)
        return 0;
    std::string_view id(unique);
    if (id.size() < 6)
        return 0;
    // The second length test matters for six-character values, where size() - 7 would wrap around
    // and substr would throw.
    if (id.substr(0, 8) == "sdkdebug" || (id.size() >= 7 && id.substr(id.size() - 7) == "_quorin"))
        return 1;

    char buf[100];
    ssize_t n = KPlatKernelEntryRead("kest_hw_version", buf, sizeof buf - 1);
    if (n <= 0)
        return 0;
    std::string_view line(buf, size_t(n));
    size_t nl = line.find('\n');
    // The first line without its newline; a last line without one stays whole.
    if (nl != std::string_view::npos)
        line = line.substr(0, nl);
    const std::string_view mark = UPDT_HW_ENTRY_MARK;
    return line.size() >= 2 && line.substr(line.size() - mark.size()) == mark ? 1 : 0;
}
