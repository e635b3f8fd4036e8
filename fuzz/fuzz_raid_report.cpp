// mdadm reports and /proc texts come from outside: any text through the report
// parser, the /proc/devices scanner and the /proc/partitions reader stays
// inside the record and leaves its text fields terminated.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "keststorage/raid_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view text(reinterpret_cast<const char *>(data), size);
    RAID_SB sb;
    memset(&sb, 0x7F, sizeof sb);
    sb.uuid[0] = sb.arrayPath[0] = '\0';
    std::string bad;
    kstor::SbReport rc = kstor::RaidSbReportParse(text, &sb, &bad);
    if (rc == kstor::SbReport::Empty && size != 0)
        abort();
    if (memchr(sb.uuid, '\0', sizeof sb.uuid) == nullptr || memchr(sb.arrayPath, '\0', sizeof sb.arrayPath) == nullptr)
        abort();
    int mdp = kstor::MdpMajorScan(text);
    if (mdp < -1)
        abort();
    for (const std::string &path : kstor::SdPartitionPaths(text))
        if (path.compare(0, 7, "/dev/sd") != 0 || path.size() > 5 + 255 || path.find('\n') != std::string::npos)
            abort();
    return 0;
}
