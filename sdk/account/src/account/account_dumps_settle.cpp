/*
 * Finishes the user dump and then the group dump with the effective uid switched to 0; the group
 * dump runs even when the user dump failed.
 */
#include "kestaccount/dump_settle.h"

#include "group_internal.h"
#include "user_internal.h"

bool kacct::DumpsSettle()
{
    EuidRoot root;
    const bool users = kuser::DumpFinish();
    return kgroup::DumpFinish() && users;
}
