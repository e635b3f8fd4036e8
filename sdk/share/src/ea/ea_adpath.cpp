#include <cerrno>
#include <cstring>

#include "ea_split.h"
#include "kest/ea.h"
#include "kest/err.h"

constexpr size_t kAdNameMax = 253; // "._" and the name fill a 255-byte file name

int KESTEAAdPath(const char *szPath, char *szOut, int outSize)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szPath) || !KLIB_ARG_OK(KLIB_NULL != szOut) || !KLIB_ARG_OK(outSize > 0)) {
        return -1;
    }
    eapath::Split sp = eapath::SplitPath(szPath);
    // Refused rather than cut: a cut name points at another file.
    size_t len = sp.parent.size() + 2 + sp.name.size();
    if (sp.name.size() > kAdNameMax || !eapath::Fits(len, outSize)) {
        KLIB_ERR(ERR_NAME_TOO_LONG);
        errno = ENAMETOOLONG;
        return -1;
    }
    eapath::Writer w(szOut);
    w << sp.parent << "._" << sp.name;
    return 0;
}
