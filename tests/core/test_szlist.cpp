/*
 * Checks the string list, which lives in one memory block: a header, an array of item pointers
 * growing upward, free space, and texts stored from the end downward. Tests change lists through
 * insertion, removal, sorting and union, compare the items with expected vectors, and repeatedly
 * verify that the block's sizes and pointers still add up. Calls that may need more room take the
 * address of the list pointer, because the block can move. The record tests turn a list into
 * big-endian words with offsets instead of pointers, read it back, and damage single fields to see
 * them refused.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kest/err.h"
#include "kest/szlist.h"
#include "kest/unicode.h"

namespace {

// Sizes are derived from the real structure, so the accounting checks hold for any pointer width
// of the host.
constexpr size_t kHead = offsetof(KLIBSZLIST, items);
constexpr size_t kSlot = sizeof(char *);

// Copies the texts, so the result stays valid when the list later moves. Filler items come out as
// empty strings and can be told from real empty texts only by their pointer.
std::vector<std::string> Items(const KLIBSZLIST *p)
{
    std::vector<std::string> v;
    for (int i = 0; i < p->nItem; ++i) v.emplace_back(p->items[i]);
    return v;
}

// The block's accounting and pointers hold together.
void ExpectSound(const KLIBSZLIST *p)
{
    const char *base = reinterpret_cast<const char *>(p);
    const char *end = base + p->cbAlloc;
    // Header, pointer slots, free bytes and text area must fill the block exactly. Texts that were
    // removed or replaced still count in the text area, because pStrLow does not move back up for
    // them.
    EXPECT_EQ(kHead + kSlot * size_t(p->nItem) + size_t(p->cbFree) + size_t(end - p->pStrLow), p->cbAlloc);
    // The shared empty text is the last byte of the block. It costs nothing extra: the first text
    // stored ends there, so its NUL doubles as the empty text.
    EXPECT_EQ(p->pEmpty, end - 1);
    EXPECT_EQ(*p->pEmpty, '\0');
    for (int i = 0; i < p->nItem; ++i) {
        EXPECT_TRUE(p->items[i] == p->pEmpty || (p->items[i] >= p->pStrLow && p->items[i] < end)) << i;
    }
}

// Owns one list and frees whichever block p names at the end, which matters because pushes may
// replace the block.
struct List {
    KLIBSZLIST *p;
    explicit List(int cb = 0, unsigned mode = 0) : p(KLIBCSzListAlloc(cb))
    {
        // Sorting the still empty list only sets its mode, so items pushed afterwards go straight
        // to their sorted places.
        if (mode) KLIBCSzListSort(p, mode);
    }
    List(std::initializer_list<const char *> items, unsigned mode = 0) : List(0, mode)
    {
        for (const char *s : items) KLIBCSzListPush(&p, s);
    }
    ~List() { KLIBCSzListFree(p); }
};

// Writes the most significant byte first: 512 becomes 00 00 02 00. The four bytes from off must
// lie inside the vector, as nothing checks it.
void PutBe32(std::vector<uint8_t> &v, size_t off, uint32_t x)
{
    v[off] = uint8_t(x >> 24);
    v[off + 1] = uint8_t(x >> 16);
    v[off + 2] = uint8_t(x >> 8);
    v[off + 3] = uint8_t(x);
}

}  // namespace

TEST(SzList, AllocAndFillerItems)
{
    List l;
    ASSERT_NE(l.p, nullptr);
    EXPECT_EQ(l.p->cbAlloc, 512u);
    EXPECT_EQ(size_t(l.p->cbFree), 512 - kHead);
    EXPECT_EQ(l.p->nItem, 0);
    EXPECT_EQ(l.p->sortMode, 0u);
    ExpectSound(l.p);
    List big(1000);
    EXPECT_EQ(big.p->cbAlloc, 1000u);

    // Inserting past the end fills the gap with filler items.
    int32_t before = l.p->cbFree;
    EXPECT_EQ(KLIBCSzListInsert(&l.p, 3, "x"), 3);
    ASSERT_EQ(l.p->nItem, 4);
    // Three fillers and the new item take four pointer slots, and only "x" with its NUL takes text
    // bytes. The fillers all point to the shared empty byte.
    EXPECT_EQ(size_t(before - l.p->cbFree), 4 * kSlot + 2);
    EXPECT_EQ(Items(l.p), (std::vector<std::string>{"", "", "", "x"}));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(l.p->items[i], l.p->pEmpty);
    ExpectSound(l.p);

    // Searches skip filler items but find a real empty text.
    EXPECT_EQ(KLIBCSzListFind(l.p, ""), -1);
    EXPECT_EQ(KLIBCSzListPush(&l.p, ""), 4);
    // The pushed empty text has a NUL of its own, so its pointer differs from pEmpty and the
    // search accepts it.
    EXPECT_EQ(KLIBCSzListFind(l.p, ""), 4);
    EXPECT_EQ(KLIBCSzListFind(l.p, "x"), 3);

    // Sorting drops the filler items.
    KLIBCSzListSort(l.p, KLIBSZLIST_SORT_BYTE);
    EXPECT_EQ(Items(l.p), (std::vector<std::string>{"", "x"}));
    ExpectSound(l.p);
}

TEST(SzList, InsertRemoveGetAtPositions)
{
    List l{"b", "d"};
    EXPECT_EQ(KLIBCSzListUnshift(&l.p, "a"), 0);
    EXPECT_EQ(KLIBCSzListInsert(&l.p, 2, "c"), 2);
    EXPECT_EQ(KLIBCSzListPush(&l.p, "e"), 4);
    EXPECT_EQ(Items(l.p), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    EXPECT_STREQ(KLIBCSzListGet(l.p, 2), "c");

    int32_t before = l.p->cbFree;
    // Removal returns the text where it lies in the block. Only the pointer slot becomes free.
    EXPECT_STREQ(KLIBCSzListRemove(l.p, 1), "b");
    EXPECT_EQ(size_t(l.p->cbFree - before), kSlot);  // the text's bytes are not given back
    EXPECT_STREQ(KLIBCSzListPop(l.p), "e");
    EXPECT_STREQ(KLIBCSzListShift(l.p), "a");
    EXPECT_EQ(Items(l.p), (std::vector<std::string>{"c", "d"}));
    ExpectSound(l.p);

    // Index 2 equals the item count and is already out of range for reading and removing, whereas
    // insertion accepts it and larger indexes too.
    struct Bad {
        int idx;
    } bads[] = {{-1}, {2}, {100}};
    for (auto b : bads) {
        KLIBCErrSetCode(0);
        EXPECT_EQ(KLIBCSzListGet(l.p, b.idx), nullptr);
        EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
        KLIBCErrSetCode(0);
        EXPECT_EQ(KLIBCSzListRemove(l.p, b.idx), nullptr);
        EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    }
    EXPECT_EQ(KLIBCSzListInsert(&l.p, -1, "x"), -1);
    EXPECT_EQ(KLIBCSzListInsert(&l.p, 0, nullptr), -1);
    EXPECT_EQ(KLIBCSzListPush(nullptr, "x"), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);

    KLIBCSzListClear(l.p);
    EXPECT_EQ(l.p->nItem, 0);
    // Clearing also recovers the space of dead texts that single removals had left behind.
    EXPECT_EQ(size_t(l.p->cbFree), l.p->cbAlloc - kHead);
    KLIBCErrSetCode(0);
    EXPECT_EQ(KLIBCSzListPop(l.p), nullptr);
    EXPECT_EQ(KLIBCSzListShift(l.p), nullptr);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    KLIBCSzListClear(nullptr);
    KLIBCSzListFree(nullptr);
}

TEST(SzList, GrowsByDoublingAndKeepsItems)
{
    List l;
    std::vector<std::string> model;
    std::mt19937 rng(7);
    // Kept only to compare addresses; once the list has moved, this pointer must not be followed.
    KLIBSZLIST *first = l.p;
    for (int i = 0; i < 3000; ++i) {
        std::string s(rng() % 40, 'a');
        for (auto &c : s) c = char('a' + rng() % 26);
        ASSERT_EQ(KLIBCSzListPush(&l.p, s.c_str()), i);
        model.push_back(s);
    }
    EXPECT_NE(l.p, first);
    EXPECT_EQ(Items(l.p), model);
    // Doubling from 512 always leaves a single bit set, so x & (x - 1) is zero, as in 1024 & 1023.
    EXPECT_EQ(l.p->cbAlloc & (l.p->cbAlloc - 1), 0u) << "a power-of-two multiple of 512";
    ExpectSound(l.p);

    // One long text can double the list several times in one call.
    List small;
    ASSERT_EQ(KLIBCSzListPush(&small.p, "keep"), 0);
    std::string big(5000, 'z');
    ASSERT_EQ(KLIBCSzListPush(&small.p, big.c_str()), 1);
    // The 5001 bytes of the long text do not fit in 4096, so the size goes 512, 1024, 2048, 4096,
    // 8192 within one push.
    EXPECT_EQ(small.p->cbAlloc, 8192u);
    EXPECT_EQ(Items(small.p), (std::vector<std::string>{"keep", big}));
    ExpectSound(small.p);

    // Inserting an item of the list itself while it moves.
    std::string longer(600, 'q');
    ASSERT_EQ(KLIBCSzListPush(&small.p, longer.c_str()), 2);
    while (size_t(small.p->cbFree) > longer.size()) KLIBCSzListPush(&small.p, "fill");
    int n = small.p->nItem;
    // At most 600 bytes are free here while the copy needs 601 and a pointer slot, so the list
    // must grow. The source text lies in the block being replaced and has to be carried over
    // correctly.
    ASSERT_EQ(KLIBCSzListPush(&small.p, KLIBCSzListGet(small.p, 2)), n);
    EXPECT_EQ(std::string(KLIBCSzListGet(small.p, n)), longer);
}

TEST(SzList, ExpandRepacksLiveTexts)
{
    List l{"alpha", "beta"};
    KLIBCSzListInsert(&l.p, 4, "gamma");  // two filler items
    KLIBCSzListSet(&l.p, 0, "a much longer alpha");
    // The list now holds the long text, two fillers and "gamma". The old "alpha" and "beta" are
    // dead bytes in the text area.
    KLIBCSzListRemove(l.p, 1);
    KLIBCSzListSort(l.p, 0);
    std::vector<std::string> items = Items(l.p);
    uint32_t cb = l.p->cbAlloc;
    // The list is passed by value, so the returned block has to be stored in l.p before anything
    // else uses the list.
    KLIBSZLIST *p = KLIBCSzListExpand(l.p);
    ASSERT_NE(p, nullptr);
    l.p = p;
    EXPECT_EQ(p->cbAlloc, 2 * cb);
    EXPECT_EQ(Items(p), items);
    // Fillers must point to the empty byte of the new block; a pointer copied unchanged would
    // still refer to the old one.
    EXPECT_EQ(p->items[1], p->pEmpty);
    EXPECT_EQ(p->items[2], p->pEmpty);
    size_t live = strlen("a much longer alpha") + 1 + strlen("gamma") + 1;
    // Only live texts are copied, 20 + 6 bytes here, so expansion is what wins back the dead space
    // of "alpha" and "beta".
    EXPECT_EQ(size_t(p->cbFree), p->cbAlloc - kHead - kSlot * 4 - live);
    ExpectSound(p);
}

TEST(SzList, ByteSortedList)
{
    List l(0, KLIBSZLIST_SORT_BYTE);
    EXPECT_EQ(KLIBCSzListPush(&l.p, "b"), 0);
    EXPECT_EQ(KLIBCSzListPush(&l.p, "a"), 0);
    EXPECT_EQ(KLIBCSzListPush(&l.p, "c"), 2);
    EXPECT_EQ(KLIBCSzListInsert(&l.p, 99, "B"), 0);  // the index is ignored
    // Bytes compare as unsigned, so 0xC3 sorts after every ASCII letter, and the request to put
    // the text first is overruled by the order.
    EXPECT_EQ(KLIBCSzListUnshift(&l.p, "\xC3\xA4"), 4);
    EXPECT_EQ(Items(l.p), (std::vector<std::string>{"B", "a", "b", "c", "\xC3\xA4"}));
    int at = KLIBCSzListPush(&l.p, "b");
    // A duplicate may land on either side of its equal, so both positions are accepted.
    EXPECT_TRUE(at == 2 || at == 3);
    EXPECT_EQ(Items(l.p), (std::vector<std::string>{"B", "a", "b", "b", "c", "\xC3\xA4"}));

    EXPECT_EQ(KLIBCSzListFind(l.p, "c"), 4);
    EXPECT_EQ(KLIBCSzListFind(l.p, "C"), -1);
    KLIBCErrSetCode(0);
    // A list in byte order is not ordered by the case-insensitive comparison, so this search is
    // refused with an error instead of answering from the wrong order.
    EXPECT_EQ(KLIBCSzListCaseFind(l.p, "c"), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);

    // Set re-sorts and answers the new position.
    EXPECT_EQ(KLIBCSzListSet(&l.p, 0, "zz"), 4);
    // "B" leaves position 0 and "zz" enters before the text starting with 0xC3, which is position
    // 4 once the others have moved down.
    EXPECT_EQ(Items(l.p), (std::vector<std::string>{"a", "b", "b", "c", "zz", "\xC3\xA4"}));

    // Changing the mode of a sorted list does not reorder it.
    KLIBCSzListSort(l.p, KLIBSZLIST_SORT_CASE);
    EXPECT_EQ(l.p->sortMode, KLIBSZLIST_SORT_CASE);
    EXPECT_EQ(Items(l.p), (std::vector<std::string>{"a", "b", "b", "c", "zz", "\xC3\xA4"}));
}

TEST(SzList, CaseSortedListWithNonAscii)
{
    List l(0, KLIBSZLIST_SORT_CASE);
    const char *words[] = {"banana", "Apple", "\xC3\xA4pfel", "Zebra", "cherry", "APPLE", "\xC3\x89T\xC3\x89"};
    for (const char *w : words) ASSERT_GE(KLIBCSzListPush(&l.p, w), 0) << w;
    ASSERT_EQ(l.p->nItem, 7);
    // Each neighbouring pair is tested with the Unicode comparison, so the check does not depend
    // on how equal texts such as "Apple" and "APPLE" are arranged.
    for (int i = 0; i + 1 < l.p->nItem; ++i)
        EXPECT_LE(KLIBCUnicodeUTF8StrCaseCmp(l.p->items[i], l.p->items[i + 1]), 0) << i;

    // Either spelling of apple may be found, hence the test looks at the text at the returned
    // index, not at the index.
    int apple = KLIBCSzListCaseFind(l.p, "aPpLe");
    ASSERT_GE(apple, 0);
    EXPECT_EQ(KLIBCUnicodeUTF8StrCaseCmp(l.p->items[apple], "apple"), 0);
    int aepfel = KLIBCSzListCaseFind(l.p, "\xC3\x84PFEL");  // "ÄPFEL"
    ASSERT_GE(aepfel, 0);
    EXPECT_STREQ(l.p->items[aepfel], "\xC3\xA4pfel");
    EXPECT_GE(KLIBCSzListCaseFind(l.p, "\xC3\xA9t\xC3\xA9"), 0);  // "été"
    EXPECT_EQ(KLIBCSzListCaseFind(l.p, "durian"), -1);

    KLIBCErrSetCode(0);
    // The refusal works in both directions: an exact search is not possible on a case-sorted list.
    EXPECT_EQ(KLIBCSzListFind(l.p, "Zebra"), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);

    // An unsorted list sorted case-insensitively, and found linearly before.
    List u{"b", "A", "C", "a"};
    EXPECT_EQ(KLIBCSzListCaseFind(u.p, "c"), 2);
    // The unsorted search runs from the front, so "A" at 1 is found before "a" at 3.
    EXPECT_EQ(KLIBCSzListCaseFind(u.p, "a"), 1);
    KLIBCSzListSort(u.p, KLIBSZLIST_SORT_CASE);
    ASSERT_EQ(u.p->nItem, 4);
    // The order of "A" and "a" after sorting is left open; only their place ahead of "b" is fixed.
    EXPECT_EQ(strcasecmp(u.p->items[0], "a"), 0);
    EXPECT_EQ(strcasecmp(u.p->items[1], "a"), 0);
    EXPECT_STREQ(u.p->items[2], "b");
    EXPECT_STREQ(u.p->items[3], "C");
}

TEST(SzList, SetReplacesTexts)
{
    List l{"one", "two"};
    int32_t before = l.p->cbFree;
    EXPECT_EQ(KLIBCSzListSet(&l.p, 0, "1"), 0);
    EXPECT_EQ(l.p->cbFree, before) << "a text no longer than the old one is written over it";
    EXPECT_EQ(KLIBCSzListSet(&l.p, 1, "twenty"), 1);
    // "twenty" is longer than "two" and takes 7 new bytes with its NUL; the old text's bytes stay
    // used.
    EXPECT_EQ(before - l.p->cbFree, 7);
    EXPECT_EQ(Items(l.p), (std::vector<std::string>{"1", "twenty"}));
    // Set with a text of the list itself.
    EXPECT_EQ(KLIBCSzListSet(&l.p, 0, KLIBCSzListGet(l.p, 1)), 0);
    EXPECT_EQ(Items(l.p), (std::vector<std::string>{"twenty", "twenty"}));

    // A longer text in a full list grows it first.
    while (l.p->cbFree > 20) KLIBCSzListPush(&l.p, "x");
    // At most 20 bytes are free at this point, so the 101 bytes of the next text force a move. The
    // old address serves for comparison only.
    KLIBSZLIST *old = l.p;
    std::string big(100, 'b');
    EXPECT_EQ(KLIBCSzListSet(&l.p, 0, big.c_str()), 0);
    EXPECT_NE(l.p, old);
    EXPECT_EQ(std::string(KLIBCSzListGet(l.p, 0)), big);
    ExpectSound(l.p);

    // Setting does not extend the list: the index just past the last item is an error, unlike in
    // an insertion.
    EXPECT_EQ(KLIBCSzListSet(&l.p, l.p->nItem, "x"), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
}

TEST(SzList, UnionCases)
{
    using V = std::vector<std::string>;
    const unsigned S = KLIBSZLIST_SORT_BYTE;
    // Each case lists the union written into A and the one built as a new list, since their order
    // can differ. With A = x, y unsorted and B = y, z sorted, the in-place result keeps x and then
    // takes B, giving x, y, z; the new list starts with B and adds what is left, giving y, z, x.
    // When both are unsorted, B's doubled "c" is reduced to one in place but kept in the new list.
    struct Case {
        const char *what;
        std::initializer_list<const char *> a;
        unsigned modeA;
        std::initializer_list<const char *> b;
        unsigned modeB;
        V inPlace;
        V fresh;
    } cases[] = {
        {"unsorted A, sorted B", {"x", "y"}, 0, {"y", "z"}, S, {"x", "y", "z"}, {"y", "z", "x"}},
        {"A keeps its order before B", {"q", "b", "p", "b"}, 0, {"b", "c"}, S, {"q", "p", "b", "c"},
         {"b", "c", "q", "p"}},
        {"both unsorted", {"a", "b"}, 0, {"b", "c", "c"}, 0, {"a", "b", "c"}, {"a", "b", "c", "c"}},
        {"both sorted", {"a", "c", "e"}, S, {"b", "c", "d", "f"}, S, {"a", "b", "c", "d", "e", "f"},
         {"a", "b", "c", "d", "e", "f"}},
        {"sorted A, unsorted B", {"d", "b"}, S, {"d", "a", "a"}, 0, {"a", "b", "d"}, {"b", "d", "a"}},
        {"empty B", {"k"}, 0, {}, 0, {"k"}, {"k"}},
        {"empty A", {}, S, {"m", "l"}, 0, {"l", "m"}, {"m", "l"}},
    };
    for (const auto &c : cases) {
        // The same B serves both unions of a case, so the second also depends on the first leaving
        // B unchanged.
        List b(c.b, c.modeB);
        {
            List a(c.a, c.modeA);
            KLIBSZLIST *r = KLIBCSzListOr(&a.p, b.p, 0);
            ASSERT_NE(r, nullptr) << c.what;
            EXPECT_EQ(r, a.p) << c.what;
            EXPECT_EQ(Items(a.p), c.inPlace) << c.what;
            // The in-place union keeps A's sort mode even when B has another one, so an unsorted B
            // is merged into a sorted A in order.
            EXPECT_EQ(a.p->sortMode, c.modeA) << c.what;
            ExpectSound(a.p);
        }
        {
            List a(c.a, c.modeA);
            V before = Items(a.p);
            // With this flag A stays as it was and the result is a separate list, which the caller
            // has to free.
            KLIBSZLIST *r = KLIBCSzListOr(&a.p, b.p, KLIBSZLIST_OR_NEW);
            ASSERT_NE(r, nullptr) << c.what;
            EXPECT_NE(r, a.p);
            EXPECT_EQ(Items(r), c.fresh) << c.what;
            EXPECT_EQ(Items(a.p), before) << c.what;
            ExpectSound(r);
            KLIBCSzListFree(r);
        }
    }
}

TEST(SzList, UnionEdges)
{
    // Filler items of A go first; A moves while growing and the caller's pointer follows.
    List a;
    // Two fillers precede "x". They are missing from the expected result because the union drops
    // them.
    KLIBCSzListInsert(&a.p, 2, "x");
    List b;
    std::vector<std::string> want{"x"};
    for (int i = 0; i < 200; ++i) {
        std::string s = "item" + std::to_string(i);
        KLIBCSzListPush(&b.p, s.c_str());
        want.push_back(s);
    }
    KLIBSZLIST *old = a.p;
    KLIBSZLIST *r = KLIBCSzListOr(&a.p, b.p, 0);
    EXPECT_EQ(r, a.p);
    EXPECT_NE(a.p, old);
    EXPECT_EQ(Items(a.p), want);

    // A list with itself.
    List s{"b", "a", "b"};
    // The union of a list with itself returns it untouched, so even its duplicate "b" remains.
    EXPECT_EQ(KLIBCSzListOr(&s.p, s.p, 0), s.p);
    EXPECT_EQ(Items(s.p), (std::vector<std::string>{"b", "a", "b"}));

    // Lists sorted two different ways, and bad arguments.
    List byte({"a"}, KLIBSZLIST_SORT_BYTE), cased({"a"}, KLIBSZLIST_SORT_CASE);
    KLIBCErrSetCode(0);
    // Lists sorted by two different rules have no common order to merge by, so the call fails.
    EXPECT_EQ(KLIBCSzListOr(&byte.p, cased.p, 0), nullptr);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(KLIBCSzListOr(&byte.p, nullptr, 0), nullptr);
    EXPECT_EQ(KLIBCSzListOr(nullptr, byte.p, 0), nullptr);

    // Case-sorted union keeps one of each text ignoring case.
    List c1({"Apple", "cherry"}, KLIBSZLIST_SORT_CASE), c2({"APPLE", "banana"}, KLIBSZLIST_SORT_CASE);
    ASSERT_NE(KLIBCSzListOr(&c1.p, c2.p, 0), nullptr);
    // When texts differ only in case, the spelling already in A is kept.
    EXPECT_EQ(Items(c1.p), (std::vector<std::string>{"Apple", "banana", "cherry"}));
}

TEST(ListRecord, PackLayoutByteForByte)
{
    List l{"ab", "c"};
    auto *rec = static_cast<uint8_t *>(KLIBCListDBPack(l.p, l.p->cbAlloc));
    ASSERT_NE(rec, nullptr);
    // 32-bit words, big-endian, offsets from the block start; texts from the end down.
    std::vector<uint8_t> want(512, 0);
    PutBe32(want, 0, 512);
    PutBe32(want, 4, 2);
    // The record counts 4-byte slots whatever the pointer width in memory: 24 header bytes, 8 for
    // two items and 5 for the texts leave 475 free.
    PutBe32(want, 8, 512 - 24 - 8 - 5);
    PutBe32(want, 12, 0);
    // The word at 16 is the lowest text and the one at 20 the empty text. "ab" fills 509 to 511
    // and "c" lies below it at 507, so byte 511 is both the end of "ab" and the empty text.
    PutBe32(want, 16, 507);
    PutBe32(want, 20, 511);
    PutBe32(want, 24, 509);
    PutBe32(want, 28, 507);
    memcpy(&want[507], "c\0ab\0", 5);
    EXPECT_EQ(std::vector<uint8_t>(rec, rec + 512), want);
    free(rec);

    KLIBCErrSetCode(0);
    // The size passed in has to match the list's own size; one byte less is refused.
    EXPECT_EQ(KLIBCListDBPack(l.p, 511), nullptr);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(KLIBCListDBPack(nullptr, 512), nullptr);
}

TEST(ListRecord, RoundTrip)
{
    List l;
    KLIBCSzListInsert(&l.p, 2, "two");  // fillers
    for (int i = 0; i < 150; ++i) KLIBCSzListPush(&l.p, ("entry " + std::to_string(i)).c_str());
    KLIBCSzListPush(&l.p, "");
    KLIBCSzListSet(&l.p, 3, "a longer replacement");  // leaves a dead text behind
    KLIBCSzListRemove(l.p, 10);
    l.p->sortMode = 0;

    auto *rec = static_cast<uint8_t *>(KLIBCListDBPack(l.p, l.p->cbAlloc));
    ASSERT_NE(rec, nullptr);
    KLIBSZLIST *u = KLIBCListDBUnpack(rec, l.p->cbAlloc);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->cbAlloc, l.p->cbAlloc);
    // Equal free sizes show that unpacking converts the count back from 4-byte slots to the host's
    // pointers.
    EXPECT_EQ(u->cbFree, l.p->cbFree);
    EXPECT_EQ(Items(u), Items(l.p));
    EXPECT_EQ(u->items[0], u->pEmpty);
    EXPECT_EQ(u->items[1], u->pEmpty);
    ExpectSound(u);
    auto *rec2 = static_cast<uint8_t *>(KLIBCListDBPack(u, u->cbAlloc));
    ASSERT_NE(rec2, nullptr);
    // Packing the unpacked list gives the same bytes, so the dead text left by the replacement
    // passes through the record too.
    EXPECT_EQ(memcmp(rec, rec2, l.p->cbAlloc), 0);
    // The unpacked list is a working list.
    EXPECT_GE(KLIBCSzListPush(&u, "more"), 0);
    // Entry 77 was pushed to index 80, behind two fillers, "two" and 77 entries; removing index 10
    // moved it to 79.
    EXPECT_EQ(KLIBCSzListFind(u, "entry 77"), 79);
    free(rec);
    free(rec2);
    KLIBCSzListFree(u);

    // A sorted list keeps its mode.
    List s({"b", "a"}, KLIBSZLIST_SORT_BYTE);
    rec = static_cast<uint8_t *>(KLIBCListDBPack(s.p, s.p->cbAlloc));
    u = KLIBCListDBUnpack(rec, s.p->cbAlloc);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->sortMode, KLIBSZLIST_SORT_BYTE);
    EXPECT_EQ(KLIBCSzListFind(u, "b"), 1);
    free(rec);
    KLIBCSzListFree(u);
}

TEST(ListRecord, TightRecordFromFourBytePointers)
{
    // A 64-byte record written with 4-byte slots: 24 + 6 * 4 + 12 = 60 bytes used.
    std::vector<uint8_t> rec(64, 0);
    PutBe32(rec, 0, 64);
    PutBe32(rec, 4, 6);
    PutBe32(rec, 8, 4);
    PutBe32(rec, 12, 1);
    PutBe32(rec, 16, 52);
    PutBe32(rec, 20, 63);
    const char *texts[] = {"a", "b", "c", "d", "e", "f"};
    for (int i = 0; i < 6; ++i) {
        // Texts go down in steps of two from 62 to 52, the lowest offset stated in the header.
        // Their NULs are the zeros the record was filled with.
        uint32_t off = 62 - 2 * uint32_t(i);
        PutBe32(rec, 24 + 4 * size_t(i), off);
        rec[off] = uint8_t(texts[i][0]);
    }
    KLIBSZLIST *u = KLIBCListDBUnpack(rec.data(), rec.size());
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(Items(u), (std::vector<std::string>{"a", "b", "c", "d", "e", "f"}));
    // With pointers wider than four bytes the items no longer fit in 64 bytes, so unpacking has to
    // allocate a larger block than the record's.
    EXPECT_GE(u->cbAlloc, kHead + 6 * kSlot + 12);
    EXPECT_EQ(u->cbAlloc % 64, 0u);
    ExpectSound(u);
    KLIBCSzListFree(u);
}

TEST(ListRecord, UnpackRefusesCorruptRecords)
{
    List l{"alpha", "beta", "gamma"};
    auto *packed = static_cast<uint8_t *>(KLIBCListDBPack(l.p, l.p->cbAlloc));
    ASSERT_NE(packed, nullptr);
    const std::vector<uint8_t> good(packed, packed + l.p->cbAlloc);
    free(packed);
    const uint32_t cb = uint32_t(good.size());
    const uint32_t low = cb - 17;  // "gamma\0beta\0alpha\0"

    // A case changes one header or offset word, the last byte or the size passed in. The item
    // offsets start at word 24, so 28 and 32 are the second and third items.
    struct Case {
        const char *what;
        size_t off;      // word to overwrite (SIZE_MAX: none)
        uint32_t value;
        size_t size;     // size handed to unpack
        int lastByte;    // -1: keep
    } cases[] = {
        {"size differs from cbAlloc", SIZE_MAX, 0, cb - 1, -1},
        {"cbAlloc differs from size", 0, cb + 4, cb, -1},
        {"shorter than a header", SIZE_MAX, 0, 20, -1},
        {"negative item count", 4, 0xFFFFFFFF, cb, -1},
        {"item array past the end", 4, cb, cb, -1},
        {"item offset past the end", 24, cb, cb, -1},
        {"item offset in the header", 28, 8, cb, -1},
        {"item offset in the free area", 32, low - 1, cb, -1},
        {"lowest text inside the items", 16, 24, cb, -1},
        {"lowest text past the end", 16, cb + 1, cb, -1},
        {"free size inconsistent", 8, 100, cb, -1},
        {"empty text not the last byte", 20, cb - 2, cb, -1},
        {"texts not terminated", SIZE_MAX, 0, cb, 'x'},
    };
    for (const auto &c : cases) {
        // Every case starts from a fresh copy of the valid record, so damage from one cannot cause
        // the refusal of the next.
        std::vector<uint8_t> bad = good;
        if (c.off != SIZE_MAX) PutBe32(bad, c.off, c.value);
        if (c.lastByte >= 0) bad[cb - 1] = uint8_t(c.lastByte);
        KLIBCErrSetCode(0);
        KLIBSZLIST *u = KLIBCListDBUnpack(bad.data(), c.size);
        EXPECT_EQ(u, nullptr) << c.what;
        EXPECT_EQ(KLIBCErrGet(), ERR_BAD_FORMAT) << c.what;
        KLIBCSzListFree(u);
    }
    KLIBCErrSetCode(0);
    // A null or empty input counts as a wrong argument and has its own error code, apart from the
    // one for malformed records.
    EXPECT_EQ(KLIBCListDBUnpack(nullptr, 10), nullptr);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(KLIBCListDBUnpack(good.data(), 0), nullptr);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);

    // The unchanged record still unpacks, which ties the refusals above to the damage and not to
    // the record itself.
    KLIBSZLIST *u = KLIBCListDBUnpack(good.data(), good.size());
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(Items(u), (std::vector<std::string>{"alpha", "beta", "gamma"}));
    KLIBCSzListFree(u);
}
