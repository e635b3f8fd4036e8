#include <string_view>

#include "kest/nfs.h"
#include "keststorage/volume_name.h"

// A path inside a volume as the exports file must name it: a volume as it is
// mounted ("/volume1", "/volumeX1", "/volumeUSB1", "/volumeSATA1": a number
// from 1, no leading zero), then one or more components, none empty, "." or
// "..". Anything else ("/volume1/../etc", "/volumes", "/volume01/x",
// "/volume1//a") could name a folder outside the volumes, or the same folder
// under two spellings.
int NFSRulePathIsVolume(const char *szPath)
{
    if (szPath == nullptr)
        return 0;
    std::string_view p(szPath);
    kvol::VolumeName name{};
    if (!kvol::VolumeNameParse(p, &name) || name.number < 1 || name.length == p.size())
        return 0;
    p.remove_prefix(name.length);
    while (!p.empty()) {
        p.remove_prefix(1); // the '/'
        size_t end = p.find('/');
        std::string_view part = p.substr(0, end);
        if (part.empty() || part == "." || part == "..")
            return 0;
        p.remove_prefix(part.size());
    }
    return 1;
}
