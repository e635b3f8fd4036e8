/*
 * Writes one RAID array as a raid element of a space map: its attributes first, then, at history
 * level only, a list of its member disks, then the end tag. A helper turns the array's level into
 * text, and SpaceMapDiskWrite opens each member's element, which is closed here.
 */
#include <cstdio>
#include <string>

#include "space_internal.h"

namespace {

std::string MapLevelText(const RAID_INFO *pArray)
{
    std::string text;
    switch (pArray->level) {
    case RAID_LEVEL_RAID0: text = "raid0"; break;
    case RAID_LEVEL_RAID1: text = "raid1"; break;
    case RAID_LEVEL_RAID5: text = "raid5"; break;
    case RAID_LEVEL_RAID6: text = "raid6"; break;
    case RAID_LEVEL_RAID10: text = "raid10"; break;
    case RAID_LEVEL_LINEAR: text = "linear"; break;
    default: return ""; // no level the reader would know
    }
    // The suffix depends on the member list, not the level: a RAID5 array with one spare or more
    // gives "raid5+spare". An unknown level has already returned an empty text, so it gets no
    // suffix.
    if (pArray->pDisks != nullptr && KESTRAIDDiskCount(pArray->pDisks, RAID_DISK_SPARE) > 0)
        text += "+spare";
    return text;
}

}  // namespace

void SpaceMapRaidWrite(const SPACE_MAP_CONTEXT *pCtx, int tabs, RAID_INFO *pArray)
{
    FILE *out = pCtx->stream;
    SpaceMapIndentWrite(out, tabs);
    fputs("<raid", out);
    kspace::MapAttrWrite(out, "path", pArray->path);
    kspace::MapAttrWrite(out, "uuid", pArray->uuid);
    kspace::MapAttrWrite(out, "level", MapLevelText(pArray).c_str());
    fprintf(out, " version=\"%d.%d\">\n", int(pArray->sbMajor), int(pArray->sbMinor));
    // At other levels the element has no disks child at all; at history level an array without
    // members still gets an empty one.
    if (pCtx->level == SPACE_MAP_LEVEL_HISTORY) {
        SpaceMapIndentWrite(out, tabs + 1);
        fputs("<disks>\n", out);
        for (RAID_DISK *d = pArray->pDisks; d != nullptr; d = d->next) {
            // A member that cannot be read gets no element: an end tag alone
            // would break the copy.
            if (SpaceMapDiskWrite(out, tabs + 2, d) != 0)
                continue;
            SpaceMapIndentWrite(out, tabs + 2);
            fputs("</disk>\n", out);
        }
        SpaceMapIndentWrite(out, tabs + 1);
        fputs("</disks>\n", out);
    }
    SpaceMapIndentWrite(out, tabs);
    fputs("</raid>\n", out);
}
