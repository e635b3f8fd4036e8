// Part of the batch user set: reports under its name.
#undef KLIB_SRC
#define KLIB_SRC "user_set"
#include "kest/err.h"
#include "kest/user.h"

int KESTUserSetOne(const char *szOldName, KESTUSER *pUser, KLIBMRESULT **ppMResult)
{
    if (pUser == nullptr || ppMResult == nullptr || *ppMResult == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    const char *olds[1] = {szOldName};
    KESTUSER *users[1] = {pUser};
    return KESTUserSet(olds, users, 1, ppMResult);
}
