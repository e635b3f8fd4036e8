/*
 * Finds a user by uid, first through the database's uid index and then, on any failure there,
 * through the name service.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include "kest/err.h"
#include "kest/user.h"
#include "user_internal.h"

// The first user under the uid's key, when the database knows it as local.
static int UserGetByUidFromDB(uint32_t uid, KESTUSER **ppUser)
{
    return kuser::WithUserDb([&](KESTUSERDB *db) {
        // Sixteen digits and a NUL: uid 1026 becomes "0000000000001026", and the NUL is part of
        // the key.
        char key[17];
        std::snprintf(key, sizeof key, "%016u", uid);
        char *v = nullptr;
        size_t cb = 0;
        int r = -1;
        if (KLIBCBdbGet(db->pPWDUID, key, sizeof key, &v, &cb) != 0) {
            KLIB_ERR(ERR_USER_NOT_FOUND);
        } else {
            std::string name(v, strnlen(v, cb));
            // A name of another type leaves r at -1, which sends the caller on to the name
            // service.
            if (UserTypeByName(name.c_str()) == KEST_USER_TYPE_LOCAL) r = KESTUserDBGet(db, name.c_str(), ppUser);
        }
        KLIBCBdbFree(v);
        return r;
    });
}

int KESTUserGetByUid(uint32_t uid, KESTUSER **ppUser)
{
    if (!KLIB_ARG_OK(KLIB_NULL != ppUser)) return -1;
    if (UserGetByUidFromDB(uid, ppUser) == 0) return 0;
    return kuser::UserGetFromNss(nullptr, uid, ppUser);
}
