// The power schedule file and a disk's first sector: the schedule reader
// stores at most max entries, and the backup-disk checks read only the
// sector's 512 bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "keststorage/power_text.h"
#include "keststorage/usb_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    int max = data[0] % 8;
    int isOff = data[0] & 0x80;
    FILE *fp = fmemopen(const_cast<uint8_t *>(data), size, "r");
    if (fp != nullptr) {
        // Exactly max entries of room, so ASan sees a write past them.
        std::vector<uint8_t> entries(4 * size_t(max));
        int n = kpower::ScheduleRead(fp, isOff, max, entries.data());
        if (n < -1 || n > max)
            abort();
        fclose(fp);
    }
    if (size >= 512) {
        std::vector<uint8_t> sector(data, data + 512);
        int type = kusb::BkpPartitionType(sector.data());
        if (type >= 0 && type != 0x07 && type != 0x0B && type != 0x83)
            abort();
        (void)kusb::BkpMarkerOk(sector.data());
    }
    return 0;
}
