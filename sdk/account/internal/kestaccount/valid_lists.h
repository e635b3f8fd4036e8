// Many access lists checked against one look at the accounts: the user and
// group databases opened, and the domain facts and the pending renames read,
// once for all of them. A share-database build checks three lists per share;
// opening and checking both databases for each list made the build of 500
// shares take most of a second.
#pragma once
#include <cstddef>

namespace kacct {

struct ValidLists;

// Both databases opened and the facts read: the checker, or NULL with
// ERR_OPEN_FAILED (a database) or ERR_OUT_OF_MEMORY.
ValidLists *ValidListsOpen();
// What KESTUserGetValidUserList2 gives for the list against the opened
// databases: 0, or -1 with the error record set.
int ValidListsCheck(ValidLists *pLists, const char *szList, char **ppszOut, size_t *pcbOut);
// Closes both databases; NULL is ignored.
void ValidListsClose(ValidLists *pLists);

} // namespace kacct
