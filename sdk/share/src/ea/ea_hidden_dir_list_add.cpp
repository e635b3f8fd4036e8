// One of the hidden-directory rules: reports under their source's name.
#undef KLIB_SRC
#define KLIB_SRC "ea_is_hidden_dir"
#include "ea_hidden_names.h"
#include "kest/ea.h"
#include "kest/err.h"

int KESTEAHiddenDirListAdd(KLIBSZLIST **ppList)
{
    if (!KLIB_ARG_OK(KLIB_NULL != ppList) || !KLIB_ARG_OK(KLIB_NULL != *ppList)) {
        return -1;
    }
    for (const char *name : eahidden::kNames) {
        if (KLIBCSzListPush(ppList, name) < 0) return -1;
    }
    return 0;
}
