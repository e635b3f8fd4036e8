/*
 * Frees the rules and then their list, reading each link before its rule goes.
 */
#include <cstdlib>

#include "kest/nfs.h"

void NFSRuleListFree(KESTNFSRULELIST *pList)
{
    if (pList == nullptr) return;
    for (KESTNFSRULE *p = pList->pRule; p != nullptr;) {
        KESTNFSRULE *next = p->next;
        std::free(p);
        p = next;
    }
    std::free(pList);
}
