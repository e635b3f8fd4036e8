// Share access lists are checked against the user and group databases, which
// stand above the shares. The accounts library sets its checker here when its
// objects start; without it no list can be checked, and a share build stops
// (ERR_OPEN_FAILED) so the old store and smb.conf stay.
#pragma once
#include <cstddef>

namespace kacct {
struct ValidLists;
} // namespace kacct

namespace kshare {

struct ValidListsChecker {
    // Both databases opened and the facts read, or NULL with the error record.
    kacct::ValidLists *(*open)();
    // What KESTUserGetValidUserList2 gives for the list: 0, or -1 and the error record.
    int (*check)(kacct::ValidLists *pLists, const char *szList, char **ppszOut, size_t *pcbOut);
    // Closes both databases; NULL is ignored.
    void (*close)(kacct::ValidLists *pLists);
};

void ValidListsCheckerSet(const ValidListsChecker *pChecker);

// Through the checker set above.
kacct::ValidLists *ValidListsOpen();
int ValidListsCheck(kacct::ValidLists *pLists, const char *szList, char **ppszOut, size_t *pcbOut);
void ValidListsClose(kacct::ValidLists *pLists);

} // namespace kshare
