// Stand-in for the appliance's high-availability library, loaded by the code
// under test from /usr/kest/kestha/lib/libkestha.so (harness::InstallStubLibrary
// puts it there). It replicates nothing:
//   KPLAT_DIR "/ha.calls"  one line per call: the symbol, then the space's path
//                          and device and the device under, when given
//   KPLAT_DIR "/ha.ctl"    "<symbol>=<result>" makes that symbol return the
//                          result without doing anything else;
//                          "drbd_device=<path>" is the device KESTDrbdNameGet
//                          answers (default /dev/drbd0)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kest/plat_ha.h"
#include "kest/space.h"
#include "stub_files.h"

namespace {

const std::string kCalls = KPLAT_DIR "/ha.calls";
const std::string kCtl = KPLAT_DIR "/ha.ctl";

std::string Space(const SPACE_INFO *s)
{
    return s == nullptr ? " (null)" : std::string(" ") + s->path + " " + s->device;
}

bool Forced(const char *symbol, int *result)
{
    std::string v;
    if (!stubfiles::Control(kCtl, symbol, &v)) return false;
    *result = atoi(v.c_str());
    return true;
}

} // namespace

extern "C" {

int HAEnvPathInit(void)
{
    stubfiles::Append(kCalls, "HAEnvPathInit");
    int forced;
    return Forced("HAEnvPathInit", &forced) ? forced : 0;
}

int KESTDrbdNameGet(struct _tag_SPACE_INFO_ *pSpace, char *szOut, int cbOut)
{
    stubfiles::Append(kCalls, "KESTDrbdNameGet" + Space(pSpace));
    int forced;
    if (Forced("KESTDrbdNameGet", &forced)) return forced;
    std::string dev = "/dev/drbd0";
    stubfiles::Control(kCtl, "drbd_device", &dev);
    if (szOut == nullptr || cbOut <= int(dev.size())) return -1;
    snprintf(szOut, size_t(cbOut), "%s", dev.c_str());
    return 0;
}

int KESTHASpaceCreate(struct _tag_SPACE_INFO_ *pSpace, const char *szDeviceUnder)
{
    stubfiles::Append(kCalls, "KESTHASpaceCreate" + Space(pSpace) + " " +
                                  (szDeviceUnder != nullptr ? szDeviceUnder : "(null)"));
    int forced;
    return Forced("KESTHASpaceCreate", &forced) ? forced : 0;
}

int KESTHASpaceDelete(struct _tag_SPACE_INFO_ *pSpace)
{
    stubfiles::Append(kCalls, "KESTHASpaceDelete" + Space(pSpace));
    int forced;
    return Forced("KESTHASpaceDelete", &forced) ? forced : 0;
}

} // extern "C"
