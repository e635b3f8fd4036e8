// The recording stand-in for the share writer, used by the encryption tests
// until the share writer itself is built; it goes with that change.
#include "share_set_double.h"

namespace sharetest {
std::vector<ShareSetCall> g_shareSetCalls;
int g_shareSetResult = 0;
}  // namespace sharetest

int KESTShareSet(const char *szOldName, const KESTSHARE *pShare, void *)
{
    sharetest::g_shareSetCalls.push_back(
        {szOldName ? szOldName : "", pShare ? pShare->szName : "", pShare ? pShare->status : 0u,
         pShare ? pShare->lenEncKey : 0});
    if (sharetest::g_shareSetResult != 0) KLIBCErrSetCode(ERR_SHARE_DB);
    return sharetest::g_shareSetResult;
}
