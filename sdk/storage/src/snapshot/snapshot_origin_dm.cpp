#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

#include "kest/snapshot.h"
#include "kestcore/proc_run.h"
#include "snapshot_internal.h"

namespace ksnap {

int VolumeNumber(const char *szVolumePath)
{
    if (szVolumePath == nullptr)
        return 0;
    std::string_view path(szVolumePath), prefix("/volume");
    if (path.substr(0, prefix.size()) != prefix)
        return 0;
    std::string_view digits = path.substr(prefix.size());
    if (digits.empty() || digits[0] < '1' || digits[0] > '9')
        return 0;
    int n = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc() || p != digits.data() + digits.size())
        return 0;
    return n;
}

bool DeviceAcceptable(const char *szDevice)
{
    if (szDevice == nullptr || strncmp(szDevice, "/dev/", 5) != 0 || szDevice[5] == '\0')
        return false;
    std::string_view rest(szDevice + 5);
    for (char c : rest)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
              c == '/' || c == '-'))
            return false;
    size_t start = 0;
    while (start <= rest.size()) {
        size_t slash = rest.find('/', start);
        if (slash == std::string_view::npos)
            slash = rest.size();
        if (rest.substr(start, slash - start) == "..")
            return false;
        start = slash + 1;
    }
    return true;
}

bool DmRun(std::initializer_list<const char *> args, const char *szTable)
{
    int fdNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (fdNull < 0)
        return false;
    kproc::RunSpec job;
    job.szProg = "/sbin/dmsetup";
    job.argv.emplace_back("dmsetup");
    for (const char *a : args)
        job.argv.emplace_back(a);
    if (szTable != nullptr)
        job.stdinText = szTable;
    job.fdOut = fdNull;
    kproc::RunResult r = kproc::RunCapture(job);
    close(fdNull);
    return r.status == 0;
}

std::string OriginTable(const char *szDevice)
{
    return "0 " + std::to_string(SnapshotOriginDevSizeGet(szDevice)) + " snapshot-origin " + szDevice + "\n";
}

}  // namespace ksnap
