/*
 * Tests a share against the classes chosen in mask: 0 when one of them fits, -1 when none does or
 * an argument is bad.
 */
#include "kest/err.h"
#include "kest/share.h"

int KESTShareDBEnumTypeMatched(const KESTSHARE *pShare, int mask)
{
    if (pShare == nullptr || mask < 1 || mask > KEST_SHARE_ENUM_ALL) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // Locked needs both bits, mounted means encrypted without locked; a locked bit alone fits
    // neither.
    unsigned enc = pShare->status & (KEST_SHARE_ST_ENCRYPTED | KEST_SHARE_ST_LOCKED);
    if ((mask & KEST_SHARE_ENUM_LOCKED) && enc == (KEST_SHARE_ST_ENCRYPTED | KEST_SHARE_ST_LOCKED)) return 0;
    if ((mask & KEST_SHARE_ENUM_MOUNTED) && enc == KEST_SHARE_ST_ENCRYPTED) return 0;
    // Without a volume class in the mask, the lookups below are not needed.
    if (!(mask & (KEST_SHARE_ENUM_LOCAL | KEST_SHARE_ENUM_USB | KEST_SHARE_ENUM_SATA))) return -1;
    // The volume tests read the share again by name.
    bool usb = ShareIsOnUSB(pShare->szName) == 1;
    bool sata = ShareIsOnSATA(pShare->szName) == 1;
    if ((mask & KEST_SHARE_ENUM_USB) && usb) return 0;
    if ((mask & KEST_SHARE_ENUM_SATA) && sata) return 0;
    // An encrypted share never counts as local.
    if ((mask & KEST_SHARE_ENUM_LOCAL) && !usb && !sata && !(pShare->status & KEST_SHARE_ST_ENCRYPTED)) return 0;
    return -1;
}
