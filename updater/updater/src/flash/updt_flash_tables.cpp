// Layout tables and device maps of the flash-booted units.
#include "kest/updt_flash.h"

// The file name is what UPDTInitPatchInfo looks for in the update, and it can differ from the
// partition name, as with rd.gz and rd.bin. Start, size and balance are worked out at run time.
const UPDTPATCHINFO gPatchInfoQuorin[6] = {
    {"RedBoot", "RedBoot.msys", 0, 0, 0, 0, 0, 0, 1},
    {"zImage", "zImage", 0, 0, 0, 0, 0, 0, 1},
    {"rd.gz", "rd.bin", 0, 0, 0, 0, 0, 0, 1},
    {"vendor", "vendor", 0, 0, 0, 0, 0, 0, 1},
    {"RedBoot Config", "RedBoot Config", 0, 0, 0, 0, 0, 0, 1},
    {"FIS Directory", "FIS Directory", 0, 0, 0, 0, 0, 0, 1},
};

const UPDTPATCHINFO gPatchInfoNotQuorin[8] = {
    {"RedBoot", "RedBoot.msys", 0, 0, 0, 0, 0, 0, 1},
    {"zImage", "zImage", 0, 0, 0, 0, 0, 0, 1},
    {"rd.gz", "rd.bin", 0, 0, 0, 0, 0, 0, 1},
    {"AllLib.tgz", "AllLib.tgz", 0, 0, 0, 0, 0, 0, 1},
    {"vendor", "vendor", 0, 0, 0, 0, 0, 0, 1},
    {"kestcfg", "kestcfg", 0, 0, 0, 0, 0, 0, 1},
    {"RedBoot Config", "RedBoot Config", 0, 0, 0, 0, 0, 0, 1},
    {"FIS Directory", "FIS Directory", 0, 0, 0, 0, 0, 0, 1},
};

// Must fit the unit's real partition order: vendor is /dev/mtd3 here but /dev/mtd4 in the other
// map, so the wrong map would send an image to another partition. The null row ends the lookup
// loops, which take no count.
const UPDTDEVMAP gDevMapQuorin[7] = {
    {"RedBoot", "/dev/mtd0"},
    {"zImage", "/dev/mtd1"},
    {"rd.gz", "/dev/mtd2"},
    {"vendor", "/dev/mtd3"},
    {"RedBoot Config", "/dev/mtd4"},
    {"FIS Directory", "/dev/mtd5"},
    {nullptr, nullptr},
};

const UPDTDEVMAP gDevMapNotQuorin[9] = {
    {"RedBoot", "/dev/mtd0"},
    {"zImage", "/dev/mtd1"},
    {"rd.gz", "/dev/mtd2"},
    {"AllLib.tgz", "/dev/mtd3"},
    {"vendor", "/dev/mtd4"},
    {"kestcfg", "/dev/mtd5"},
    {"RedBoot Config", "/dev/mtd6"},
    {"FIS Directory", "/dev/mtd7"},
    {nullptr, nullptr},
};
