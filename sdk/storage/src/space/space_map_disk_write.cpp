/*
 * Writes the opening tag of one array member's disk element, which is still open on return. The
 * disk is queried before the first byte goes out, so a member without disk info gives -1 and
 * leaves nothing half written.
 */
#include <cstdio>
#include <syslog.h>

#include "kest/disk.h"
#include "kest/partition.h"
#include "kest/smartctl.h"
#include "space_internal.h"

namespace {

const char *MapDiskStateText(uint32_t state)
{
    switch (state) {
    case RAID_DISK_IN_SYNC: return "normal";
    case RAID_DISK_FAULTY: return "failed";
    case RAID_DISK_ERROR: return "crashed";
    case RAID_DISK_REBUILDING: return "rebuilding";
    case RAID_DISK_SPARE: return "spare";
    // An unknown state still gets its attribute, with an empty value.
    default: return "";
    }
}

}  // namespace

int SpaceMapDiskWrite(FILE *pStream, int tabs, RAID_DISK *pMember)
{
    DISK_INFO *info = nullptr;
    if (KESTDiskInfoGet(pMember->path, &info) != 1 || info == nullptr) {
        syslog(LOG_ERR, "%s:%d failed to get disk info: [%s]", KLIB_SRC, __LINE__, pMember->path);
        KESTDiskInfoFree(info);
        return -1;
    }
    char firmware[64] = "";
    char serial[64] = "";
    if (SmartFirmAndSerialRead(info->path, firmware, sizeof firmware, serial, sizeof serial) != 0) {
        syslog(LOG_ERR, "%s:%d SmartFirmAndSerialRead failed", KLIB_SRC, __LINE__);
        // A failed read may have left part of a serial; the disk is listed with an empty one
        // instead.
        serial[0] = '\0';
    }
    // Members of md arrays: the layouts of RAID models.
    uint32_t version = 0;
    // The result is not checked: version starts at 0, and that is written unless the call sets
    // another.
    KESTPartitionCheckLayout(info->path, 1, &version);

    SpaceMapIndentWrite(pStream, tabs);
    fputs("<disk", pStream);
    kspace::MapAttrWrite(pStream, "status", MapDiskStateText(pMember->state));
    kspace::MapAttrWrite(pStream, "dev_path", pMember->path);
    kspace::MapAttrWrite(pStream, "model", info->model);
    kspace::MapAttrWrite(pStream, "serial", serial);
    kspace::MapAttrWriteU64(pStream, "partition_version", version);
    fprintf(pStream, " slot=\"%d\">\n", int(pMember->slot));
    // Freed only now, because the model text written above belongs to info.
    KESTDiskInfoFree(info);
    return 0;
}
