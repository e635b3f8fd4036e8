/*
 * Gives three boot images as patch rows, the last field 0 for vendor alone.
 */
#include "kest/updt_boot.h"

const UPDTPATCHINFO gPatchInfoZem40[3] = {
    {"zImage", "zImage", 0, 0, 0, 0, 0, 0, 1},
    {"rd.gz", "rd.bin", 0, 0, 0, 0, 0, 0, 1},
    {"vendor", "vendor", 0, 0, 0, 0, 0, 0, 0},
};
