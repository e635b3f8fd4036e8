/*
 * Passes opening, checking and closing of account lists on to one checker object, held in an
 * atomic pointer that the setter fills. Until a checker is set, opening gives null and checking
 * -1, each with an error recorded, and closing does nothing.
 */
#include <atomic>

#include "kest/err.h"
#include "kestshare/valid_lists.h"

namespace {

// Only the pointer is kept, so the checker must outlive the calls made through it.
std::atomic<const kshare::ValidListsChecker *> g_checker{nullptr};

} // namespace

void kshare::ValidListsCheckerSet(const ValidListsChecker *pChecker)
{
    g_checker.store(pChecker);
}

kacct::ValidLists *kshare::ValidListsOpen()
{
    const ValidListsChecker *p = g_checker.load();
    if (p == nullptr) {
        KLIB_ERR(ERR_OPEN_FAILED);
        return nullptr;
    }
    return p->open();
}

int kshare::ValidListsCheck(kacct::ValidLists *pLists, const char *szList, char **ppszOut, size_t *pcbOut)
{
    const ValidListsChecker *p = g_checker.load();
    if (p == nullptr || pLists == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    return p->check(pLists, szList, ppszOut, pcbOut);
}

void kshare::ValidListsClose(kacct::ValidLists *pLists)
{
    const ValidListsChecker *p = g_checker.load();
    if (p != nullptr) p->close(pLists);
}
