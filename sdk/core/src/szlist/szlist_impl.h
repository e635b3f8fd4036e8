// Internal helpers of the string list: geometry, comparisons, bisection.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kest/szlist.h"

namespace szlist {

// In memory the header and item slots use the host's pointer size.
constexpr size_t kHead = offsetof(KLIBSZLIST, items);
constexpr size_t kSlot = sizeof(char *);
constexpr uint32_t kMinAlloc = 512;
// cbFree is a signed 32-bit field: no block may grow beyond this.
constexpr uint64_t kMaxAlloc = 0x80000000u;

enum class Cmp { None, Byte, Case };

// Which comparison a sort mode keeps the items in (bit 0x1 wins, as in sorting).
inline Cmp KindOf(uint32_t mode)
{
    if (mode & KLIBSZLIST_SORT_BYTE) return Cmp::Byte;
    if (mode & KLIBSZLIST_SORT_CASE) return Cmp::Case;
    return Cmp::None;
}

inline char *BlockEnd(KLIBSZLIST *p) { return reinterpret_cast<char *>(p) + p->cbAlloc; }

inline bool InBlock(const KLIBSZLIST *p, const char *sz)
{
    auto b = reinterpret_cast<uintptr_t>(p);
    auto s = reinterpret_cast<uintptr_t>(sz);
    return s >= b && s < b + p->cbAlloc;
}

inline bool IsFiller(const KLIBSZLIST *p, int i) { return p->items[i] == p->pEmpty; }

// An empty list in a block of cbAlloc bytes (keeps sortMode as it is).
inline void InitEmpty(KLIBSZLIST *p, uint32_t cbAlloc)
{
    p->cbAlloc = cbAlloc;
    p->nItem = 0;
    p->cbFree = int32_t(cbAlloc - kHead);
    p->pStrLow = reinterpret_cast<char *>(p) + cbAlloc;
    p->pEmpty = p->pStrLow - 1;
    *p->pEmpty = '\0';
}

// Copies a text (with its NUL) below pStrLow; the caller has checked cbFree.
inline char *StoreText(KLIBSZLIST *p, const char *sz, size_t len)
{
    p->pStrLow -= len + 1;
    std::memcpy(p->pStrLow, sz, len + 1);
    return p->pStrLow;
}

// A private copy of a text that lives in a block about to be freed by growth.
class TextGuard {
public:
    TextGuard() = default;
    TextGuard(const TextGuard &) = delete;
    TextGuard &operator=(const TextGuard &) = delete;
    ~TextGuard() { std::free(m_p); }
    // Copies sz when it lies in p; false when the copy could not be made.
    bool Protect(const KLIBSZLIST *p, const char *&sz, size_t len)
    {
        if (!InBlock(p, sz)) return true;
        m_p = static_cast<char *>(std::malloc(len + 1));
        if (m_p == nullptr) return false;
        std::memcpy(m_p, sz, len + 1);
        sz = m_p;
        return true;
    }

private:
    char *m_p = nullptr;
};

// Case-insensitive comparison: -1, 0, 1, or -2 when it cannot compare.
int CaseCmp(const char *a, const char *b);

inline int ByteCmp(const char *a, const char *b)
{
    int r = std::strcmp(a, b);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

inline int Compare(Cmp kind, const char *a, const char *b)
{
    return kind == Cmp::Case ? CaseCmp(a, b) : ByteCmp(a, b);
}

// Index of an equal item, else ~(insertion position). A failing
// case comparison ends the search as absent at the current low bound.
inline int Bisect(const KLIBSZLIST *p, Cmp kind, const char *sz)
{
    int lo = 0, hi = p->nItem - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        int c = Compare(kind, p->items[mid], sz);
        if (c == -2) break;
        if (c == 0) return mid;
        if (c < 0) lo = mid + 1;
        else hi = mid - 1;
    }
    return ~lo;
}

// Removes filler items, keeping the order of the others.
inline void DropFillers(KLIBSZLIST *p)
{
    int n = 0;
    for (int i = 0; i < p->nItem; ++i)
        if (!IsFiller(p, i)) p->items[n++] = p->items[i];
    p->cbFree += int32_t(kSlot * size_t(p->nItem - n));
    p->nItem = n;
}

// Drops filler items and sorts with the given comparison.
void SortItems(KLIBSZLIST *p, Cmp kind);

} // namespace szlist
