/*
 * Holds the shared steps behind the origin functions: checking volume paths and devices, building
 * the table line and running dmsetup. Names and tables are passed as arguments and stdin, with no
 * shell between.
 */
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

#include "kest/snapshot.h"
#include "kest/volume.h"
#include "kestcore/proc_run.h"
#include "keststorage/volume_name.h"
#include "snapshot_internal.h"

namespace ksnap {

int VolumeNumber(const char *szVolumePath)
{
    if (szVolumePath == nullptr)
        return 0;
    std::string_view path(szVolumePath);
    kvol::VolumeName name{};
    // The parsed name must span the whole path, so "/volume1/share" gives 0 rather than 1.
    if (!kvol::VolumeNameParse(path, &name) || name.volClass != KEST_VOLUME_CLASS_INTERNAL || name.length != path.size())
        return 0;
    return name.number;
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
    // Checks whole components: "md/../sda" splits into "md", ".." and "sda" and is refused, while
    // "a..b" passes. A last component without a slash ends at rest.size(), and start then moves
    // past it to end the loop.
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
    // Opened before the run, so without /dev/null dmsetup is not started at all.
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
    // For a 2 MiB /dev/md2 this is "0 4096 snapshot-origin /dev/md2" and a newline, as 2097152 /
    // 512 = 4096.
    return "0 " + std::to_string(SnapshotOriginDevSizeGet(szDevice)) + " snapshot-origin " + szDevice + "\n";
}

}  // namespace ksnap
