/*
 * Builds a group record as one heap block: the KESTGROUP header, the NULL-ended array of member
 * pointers, then the name and member strings. KESTGroupAlloc2 reuses or grows the caller's block,
 * and KESTGroupFree releases everything with one free. The pointers lead into the block itself, so
 * a bytewise copy of a record would still point at the original.
 */
#include <syslog.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "kest/err.h"
#include "kest/group.h"

// Compares addresses as integers, since ordering pointers of unrelated objects is not defined.
// Only the start of the string is tested.
static bool GroupInsideBlock(const KESTGROUP *p, const char *s)
{
    if (p == nullptr) return false;
    auto b = reinterpret_cast<uintptr_t>(p), x = reinterpret_cast<uintptr_t>(s);
    return x >= b && x < b + p->cbAlloc;
}

int KESTGroupAlloc2(KESTGROUP **ppGroup, const char *szName, uint32_t gid, const char *const *ppszMember)
{
    if (ppGroup == nullptr || szName == nullptr || ppszMember == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    KESTGROUP *old = *ppGroup;
    // Strings inside the old block would move with it while being copied.
    bool inside = GroupInsideBlock(old, szName);
    for (const char *const *m = ppszMember; !inside && *m != nullptr; ++m) inside = GroupInsideBlock(old, *m);
    if (inside) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    std::vector<const char *> kept;
    size_t cbStrings = std::strlen(szName) + 1;
    try {
        for (const char *const *m = ppszMember; *m != nullptr; ++m) {
            if (**m == '\0' || std::strcmp(*m, "nobody") == 0) continue;
            kept.push_back(*m);
            cbStrings += std::strlen(*m) + 1;
        }
    } catch (const std::bad_alloc &) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    // For the name "staff" and members "amy", "" and "bob", two are kept: three pointers with the
    // closing NULL, and 6 + 4 + 4 = 14 string bytes.
    const size_t cbHead = sizeof(KESTGROUP) + (kept.size() + 1) * sizeof(char *);
    const size_t size = cbHead + cbStrings;
    // cbAlloc has 32 bits; a larger size would be cut when stored.
    if (size > UINT32_MAX) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    KESTGROUP *p = old;
    // A block that is big enough keeps its cbAlloc, so the spare room stays known for later calls.
    if (old == nullptr || old->cbAlloc < size) {
        // The old record stays whole when growing fails.
        p = static_cast<KESTGROUP *>(std::realloc(old, size));
        if (p == nullptr) {
            KLIB_ERR(ERR_OUT_OF_MEMORY);
            syslog(LOG_ERR, "%s:%d KLIBCCheckAndRealloc failed. kesterr=0x%04X", KLIB_SRC, __LINE__, KLIBCErrGet());
            return -1;
        }
        p->cbAlloc = uint32_t(size);
    }
    auto *base = reinterpret_cast<char *>(p);
    p->ppszMember = reinterpret_cast<char **>(base + sizeof(KESTGROUP));
    char *w = base + cbHead;
    size_t n = std::strlen(szName) + 1;
    std::memcpy(w, szName, n);
    p->szName = w;
    w += n;
    for (size_t i = 0; i < kept.size(); ++i) {
        n = std::strlen(kept[i]) + 1;
        std::memcpy(w, kept[i], n);
        p->ppszMember[i] = w;
        w += n;
    }
    p->ppszMember[kept.size()] = nullptr;
    p->gid = gid;
    p->type = UserTypeByName(p->szName);
    *ppGroup = p;
    return 0;
}

void KESTGroupFree(KESTGROUP *pGroup)
{
    std::free(pGroup);
}
