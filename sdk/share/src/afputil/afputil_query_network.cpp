/*
 * Derives the AFP transport bits from the first line of afpd.conf. KESTAfpQueryNetwork holds a
 * file lock around AfpTransports and releases it even when the parse failed. A failed unlock turns
 * a good result into -1.
 */
#include <string.h>

#include <string>
#include <string_view>

#include "kest/afputil.h"
#include "kest/err.h"
#include "kest/file_lock.h"
#include "kest/str.h"
#include "kest/szlist.h"
#include "kestcore/file_lines.h"

static int AfpTransports()
{
    kfile::LineReader in;
    if (!in.Open("/usr/kest/etc/afpd.conf")) {
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    std::string_view line;
    // A file without a first line becomes an empty one, which cannot supply three tokens and so
    // ends in -1, not 0.
    if (!in.Next(&line)) line = {};
    std::string first(line.substr(0, 255));
    KLIBSZLIST *tokens = KLIBCSzListAlloc(256);
    if (tokens == nullptr) return -1;
    int result = -1;
    if (KLIBCStrTok(first.c_str(), " \t\n", &tokens) >= 0) {
        if (tokens->nItem >= 3) {
            // Position matters: tokens "x", "-tcp", "-ddp" give both bits, while "x", "-ddp",
            // "-tcp" give 0.
            result = (strcmp(KLIBCSzListGet(tokens, 1), "-tcp") == 0 ? KEST_AFP_TCP : 0) |
                     (strcmp(KLIBCSzListGet(tokens, 2), "-ddp") == 0 ? KEST_AFP_DDP : 0);
        } else {
            KLIB_ERR(ERR_BAD_FORMAT);
        }
    }
    KLIBCSzListFree(tokens);
    return result;
}

int KESTAfpQueryNetwork(void)
{
    if (KLIBCFileLock(4101, 5) != 0) {
        KLIB_ERR(ERR_LOCK_FAILED);
        return -1;
    }
    int result = AfpTransports();
    if (KLIBCFileUnlock(4096) != 0) {
        KLIB_ERR(ERR_UNLOCK_FAILED);
        return -1;
    }
    return result;
}
