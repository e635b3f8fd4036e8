#include "kest/space.h"

void KESTSpaceBuildFileObjectPush(SPACE_BUILD **ppChain, SPACE_BUILD *pRecord)
{
    if (ppChain == nullptr || pRecord == nullptr)
        return;
    // The head stays; later records go right behind it, newest first.
    if (*ppChain == nullptr) {
        pRecord->next = nullptr;
        *ppChain = pRecord;
        return;
    }
    pRecord->next = (*ppChain)->next;
    (*ppChain)->next = pRecord;
}
