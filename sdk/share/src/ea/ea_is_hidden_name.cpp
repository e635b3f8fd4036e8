// One of the hidden-directory rules: reports under their source's name.
#undef KLIB_SRC
#define KLIB_SRC "ea_is_hidden_dir"
#include "kest/ea.h"

int KESTEAIsHiddenName(const char *szName)
{
    if (szName == nullptr) return -1;
    if (szName[0] != '@' && szName[0] != '.') return 0;
    return KESTEAIsHiddenDir(szName);
}
