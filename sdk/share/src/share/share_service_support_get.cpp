/*
 * Answers whether a service is supported, keeping the configuration's answer for the process.
 */
#include "kest/conf.h"
#include "kest/share.h"
#include "share/share_service_support.h"

namespace kshare {

int g_rgSupport[kSupportSlots] = {-1, -1, -1, -1, -1, -1};

} // namespace kshare

int ShareServiceSupportGet(int selector)
{
    static const char *const kKeys[kshare::kSupportSlots] = {"supportweb", "supportphoto", "supportmediaservice",
                                                             "netbkp",     "supportsurveillance", "supportitunes"};
    for (int i = 0; i < kshare::kSupportSlots; ++i) {
        // A selector must be a single bit: 16 picks slot 4, while 36 matches none and gives 0.
        if (selector != 1 << i) continue;
        if (kshare::g_rgSupport[i] < 0) kshare::g_rgSupport[i] = KLIBCConfIsSupport(kKeys[i]);
        return kshare::g_rgSupport[i];
    }
    return 0;
}
