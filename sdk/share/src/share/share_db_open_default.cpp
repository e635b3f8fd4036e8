#include "kest/share.h"

KESTSHAREDB *KESTShareDBOpenDefault(void)
{
    KESTSHAREDB *pDb = nullptr;
    int ret = KESTShareDBOpen(&pDb, SZF_SHARE_DB);
    if (ret < 0) return nullptr;
    // An existing file may be out of date; its answer does not decide here.
    if (ret == 0) KESTShareDBCheckAndRebuild(&pDb);
    return pDb;
}
