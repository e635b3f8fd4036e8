/*
 * Checks the string hash against fixed slot numbers, growth limits, probe behaviour and written
 * output, and against a standard map under random changes. Each test owns a hash through a small
 * wrapper and hands the wrapper's pointer to the setter by address, because storing a pair can
 * move the whole block. Helpers turn the slot index the setter returns into a way to learn a key's
 * home slot and to find keys that collide. Enumeration and file output both follow slot order, so
 * several expected results depend on those home slots.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "kest/err.h"
#include "kest/szhash.h"
#include "kest/szlist.h"

namespace {

// Owns one hash block. Tests pass &h.p, so after a growth the pointer names the new block and the
// destructor frees that one.
struct Hash {
    KLIBSZHASH *p;
    explicit Hash(KLIBSZHASH *h = KLIBCSzHashAlloc(0)) : p(h) {}
    ~Hash() { KLIBCSzHashFree(p); }
};

// Slot of the key in a fresh hash of n slots (the key's hash).
int SlotOf(const std::string &key, uint32_t n)
{
    // The first key in an empty hash meets no occupied slot, so the index returned by the setter
    // is the home slot itself.
    Hash h(KLIBCSzHashAllocator(n, 512));
    return KLIBCSzHashSetValue(&h.p, key.c_str(), "v");
}

// Three keys that share one home slot in a 31-slot hash.
std::vector<std::string> Colliding(int want = 3)
{
    // Groups generated keys by home slot until one slot has enough of them. The slot must also lie
    // below 31 - want: with three keys it is at most 27, so the run from home to home + 3 ends at
    // slot 30 without wrapping.
    std::map<int, std::vector<std::string>> bySlot;
    for (int i = 0;; ++i) {
        std::string k = "k" + std::to_string(i);
        auto &v = bySlot[SlotOf(k, 31)];
        v.push_back(k);
        if (int(v.size()) == want && SlotOf(k, 31) < 31 - want) return v;
    }
}

// Copies the keys out in enumeration order, since the list that holds them is freed before
// returning. A failed enumeration gives an empty vector.
std::vector<std::string> Keys(const KLIBSZHASH *p)
{
    KLIBSZLIST *l = KLIBCSzListAlloc(0);
    std::vector<std::string> v;
    if (KLIBCSzHashEnumKey(p, &l) >= 0)
        for (int i = 0; i < l->nItem; ++i) v.emplace_back(l->items[i]);
    KLIBCSzListFree(l);
    return v;
}

}  // namespace

TEST(SzHash, SlotsFollowTheBigEndianGroupSum)
{
    // The slot order is the order pairs are written out, on every host.
    struct Case {
        // The expected slots agree with splitting the key into 4-byte groups padded with zeros,
        // reading each as a big-endian number, and taking the sum modulo the slot count. "a" gives
        // 0x61000000, which leaves 2 modulo 31; an empty key sums to 0.
        const char *key;
        uint32_t n;
        int slot;
    } cases[] = {
        {"a", 31, 2},     {"abc", 31, 29},  {"abcd", 31, 5}, {"abcdefg", 31, 14},
        {"key", 31, 30},  {"name", 31, 13}, {"abc", 119, 73}, {"name", 119, 43},
        {"", 31, 0},
    };
    for (const auto &c : cases) EXPECT_EQ(SlotOf(c.key, c.n), c.slot) << c.key << " in " << c.n;
}

TEST(SzHash, GeometryAndGrowth)
{
    Hash h(KLIBCSzHashAlloc(100));
    ASSERT_NE(h.p, nullptr);
    EXPECT_EQ(h.p->nBuckets, 31u);
    EXPECT_EQ(h.p->cbStr, 512u);
    EXPECT_EQ(h.p->cbFree, 512);
    EXPECT_EQ(h.p->nItems, 0);

    // The 24th key still finds 8 of 31 slots free, just above a quarter (7.75), so nothing moves.
    // The texts fit easily in the 512-byte string area, which leaves the slot count as the only
    // cause of growth.
    for (int i = 0; i < 24; ++i)
        ASSERT_GE(KLIBCSzHashSetValue(&h.p, ("key" + std::to_string(i)).c_str(), "v"), 0);
    EXPECT_EQ(h.p->nBuckets, 31u);
    KLIBSZHASH *before = h.p;
    // The 25th key finds 7 of 31 slots free: below a quarter, so 4 * 31 - 5 slots.
    ASSERT_GE(KLIBCSzHashSetValue(&h.p, "key24", "v"), 0);
    EXPECT_NE(h.p, before);
    EXPECT_EQ(h.p->nBuckets, 119u);
    EXPECT_EQ(h.p->nItems, 25);
    for (int i = 0; i < 25; ++i) EXPECT_STREQ(KLIBCSzHashGetValue(h.p, ("key" + std::to_string(i)).c_str()), "v");

    for (int i = 25; i < 400; ++i)
        ASSERT_GE(KLIBCSzHashSetValue(&h.p, ("key" + std::to_string(i)).c_str(), "v"), 0);
    // Each growth takes 4n - 5 slots. The last step comes at the 355th key, when 354 used slots
    // leave 117 of 471 free, below 117.75.
    EXPECT_EQ(h.p->nBuckets, 1879u);  // 31, 119, 471, 1879

    // The string area grows when a text does not fit.
    Hash s;
    std::string big(2000, 'x');
    ASSERT_GE(KLIBCSzHashSetValue(&s.p, "big", big.c_str()), 0);
    // Running out of text space enlarges the string area only; the slot count stays as it was.
    EXPECT_EQ(s.p->nBuckets, 31u);
    EXPECT_GE(s.p->cbStr, 2004u + 512u);
    EXPECT_EQ(std::string(KLIBCSzHashGetValue(s.p, "big")), big);
}

TEST(SzHash, ReplacingValues)
{
    Hash h;
    int slot = KLIBCSzHashSetValue(&h.p, "name", "long value");
    ASSERT_EQ(slot, 13);
    int32_t free0 = h.p->cbFree;
    EXPECT_EQ(KLIBCSzHashSetValue(&h.p, "name", "short"), slot);
    EXPECT_EQ(h.p->cbFree, free0) << "a value no longer than the old one is written over it";
    EXPECT_STREQ(KLIBCSzHashGetValue(h.p, "name"), "short");
    EXPECT_EQ(KLIBCSzHashSetValue(&h.p, "name", "a longer value"), slot);
    // "a longer value" needs 14 bytes plus its NUL. The bytes of the value it replaces are not
    // credited back.
    EXPECT_EQ(free0 - h.p->cbFree, 15);
    EXPECT_EQ(h.p->nItems, 1);

    // ReplaceValue through a growth: the block and the index follow.
    std::string big(600, 'y');
    int idx = slot;
    KLIBSZHASH *old = h.p;
    // This call takes the block by value, unlike the setter, so the caller must store the returned
    // pointer itself. 601 bytes cannot fit in the 512-byte string area, which forces the move, and
    // idx is updated to the key's slot in the new block.
    KLIBSZHASH *moved = KLIBCSzHashReplaceValue(h.p, "name", big.c_str(), &idx);
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, old);
    h.p = moved;
    EXPECT_EQ(h.p->slots[idx].szKey, std::string("name"));
    EXPECT_EQ(std::string(KLIBCSzHashGetValue(h.p, "name")), big);

    // A value taken from the hash itself survives the move.
    for (int i = 0; i < 30; ++i) KLIBCSzHashSetValue(&h.p, ("k" + std::to_string(i)).c_str(), "x");
    ASSERT_GE(KLIBCSzHashSetValue(&h.p, "copy", KLIBCSzHashGetValue(h.p, "name")), 0);
    EXPECT_EQ(std::string(KLIBCSzHashGetValue(h.p, "copy")), big);

    // Clearing the code first proves that the value read afterwards was set by the failing call.
    KLIBCErrSetCode(0);
    int bad = 0;
    EXPECT_EQ(KLIBCSzHashReplaceValue(h.p, "absent", "v", &bad), nullptr);
    EXPECT_EQ(KLIBCErrGet(), ERR_NOT_FOUND);
    EXPECT_EQ(KLIBCSzHashSetValue(nullptr, "a", "b"), -1);
    EXPECT_EQ(KLIBCSzHashSetValue(&h.p, nullptr, "b"), -1);
    EXPECT_EQ(KLIBCSzHashSetValue(&h.p, "a", nullptr), -1);
    EXPECT_EQ(KLIBCSzHashGetValue(h.p, nullptr), nullptr);
    EXPECT_EQ(KLIBCSzHashGetValue(nullptr, "a"), nullptr);
}

TEST(SzHash, RemovedSlotsInProbeRuns)
{
    std::vector<std::string> k = Colliding();
    int home = SlotOf(k[0], 31);
    // A default hash has 31 slots, the count for which the colliding keys and their home slot were
    // computed.
    Hash h;
    EXPECT_EQ(KLIBCSzHashSetValue(&h.p, k[0].c_str(), "0"), home);
    EXPECT_EQ(KLIBCSzHashSetValue(&h.p, k[1].c_str(), "1"), home + 1);
    EXPECT_EQ(KLIBCSzHashSetValue(&h.p, k[2].c_str(), "2"), home + 2);

    EXPECT_STREQ(KLIBCSzHashRemoveKey(h.p, k[1].c_str()), "1");
    EXPECT_EQ(h.p->nItems, 2);
    EXPECT_EQ(KLIBCSzHashGetValue(h.p, k[1].c_str()), nullptr);
    EXPECT_STREQ(KLIBCSzHashGetValue(h.p, k[2].c_str()), "2") << "found past the removed slot";
    EXPECT_EQ(KLIBCSzHashRemoveKey(h.p, k[1].c_str()), nullptr);

    // Setting it again takes the first removed slot on its path.
    EXPECT_EQ(KLIBCSzHashSetValue(&h.p, k[1].c_str(), "1b"), home + 1);
    // A removed slot at the home slot itself is not reused: the next free one is.
    KLIBCSzHashRemoveKey(h.p, k[0].c_str());
    // home is marked removed, home + 1 and home + 2 hold the other two keys, so the first free
    // slot is home + 3.
    EXPECT_EQ(KLIBCSzHashSetValue(&h.p, k[0].c_str(), "0b"), home + 3);
    EXPECT_EQ(Keys(h.p), (std::vector<std::string>{k[1], k[2], k[0]}));
}

TEST(SzHash, ClearAndEnumerate)
{
    Hash h;
    const char *keys[] = {"a", "abc", "key", "name"};
    for (const char *key : keys) KLIBCSzHashSetValue(&h.p, key, "v");
    // Slot order: a 2, name 13, abc 29, key 30.
    EXPECT_EQ(Keys(h.p), (std::vector<std::string>{"a", "name", "abc", "key"}));
    // Without a list to fill, enumeration just returns the number of keys.
    EXPECT_EQ(KLIBCSzHashEnumKey(h.p, nullptr), 4);
    EXPECT_EQ(KLIBCSzHashEnumKey(nullptr, nullptr), -1);

    // Clearing keeps the block and makes the whole string area free again, but the four used slots
    // stay marked as removed.
    KLIBCSzHashClear(h.p);
    for (const char *key : keys) EXPECT_EQ(KLIBCSzHashGetValue(h.p, key), nullptr);
    EXPECT_EQ(KLIBCSzHashEnumKey(h.p, nullptr), 0);
    EXPECT_EQ(h.p->cbFree, int32_t(h.p->cbStr));
    // Cleared slots are removed slots: the home slot is passed over.
    EXPECT_EQ(KLIBCSzHashSetValue(&h.p, "name", "again"), 14);
    // The lookup starts at home slot 13, passes its removed mark and finds the key at 14.
    EXPECT_STREQ(KLIBCSzHashGetValue(h.p, "name"), "again");
    KLIBCSzHashClear(nullptr);
}

TEST(SzHash, AgreesWithAMapUnderChurn)
{
    Hash h;
    std::unordered_map<std::string, std::string> model;
    // A fixed seed lets a failing step be repeated with the same build.
    std::mt19937 rng(11);
    for (int step = 0; step < 20000; ++step) {
        std::string key = "k" + std::to_string(rng() % 700);
        if (rng() % 4 == 0) {
            // The returned value points to text that is still readable after the removal, so it is
            // compared before the hash is changed again.
            char *v = KLIBCSzHashRemoveKey(h.p, key.c_str());
            auto it = model.find(key);
            ASSERT_EQ(v != nullptr, it != model.end()) << step;
            if (v) {
                EXPECT_EQ(it->second, v);
                model.erase(it);
            }
        } else {
            // Lengths run from 0 to 29, so empty values occur and must stay distinct from an
            // absent key, which yields null.
            std::string value(rng() % 30, char('a' + rng() % 26));
            ASSERT_GE(KLIBCSzHashSetValue(&h.p, key.c_str(), value.c_str()), 0) << step;
            model[key] = value;
        }
    }
    EXPECT_EQ(h.p->nItems, int(model.size()));
    for (const auto &[k, v] : model) EXPECT_EQ(KLIBCSzHashGetValue(h.p, k.c_str()), v);
    EXPECT_EQ(KLIBCSzHashEnumKey(h.p, nullptr), int(model.size()));
}

TEST(SzHash, WritesASection)
{
    Hash h;
    KLIBCSzHashSetValue(&h.p, "name", "n1");
    KLIBCSzHashSetValue(&h.p, "a", "x y");
    char *buf = nullptr;
    size_t cb = 0;
    FILE *fp = open_memstream(&buf, &cb);
    ASSERT_NE(fp, nullptr);
    // A null format writes key=value lines, a null hash writes the header alone, and a null
    // section name leaves the header out.
    EXPECT_EQ(KLIBCSzHash2File(fp, "global", h.p, nullptr), 0);
    EXPECT_EQ(KLIBCSzHash2File(fp, "quoted", h.p, "%s=\"%s\"\n"), 0);
    EXPECT_EQ(KLIBCSzHash2File(fp, "empty", nullptr, nullptr), 0);
    EXPECT_EQ(KLIBCSzHash2File(fp, nullptr, h.p, "%s = %s\n"), 0);
    KLIBCErrSetCode(0);
    // Both refused formats lack the '=' that the accepted ones have between their two %s. Refusal
    // comes before any output, as no [bad] header appears in the expected text.
    EXPECT_EQ(KLIBCSzHash2File(fp, "bad", h.p, "%s %s\n"), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(KLIBCSzHash2File(fp, "bad", h.p, "%s:%s\n"), -1);
    // The memory stream guarantees buf and cb only after a flush or close, so it is closed before
    // they are read; the buffer then has to be freed here.
    fclose(fp);
    EXPECT_EQ(std::string(buf, cb),
              "[global]\na=x y\nname=n1\n"
              "[quoted]\na=\"x y\"\nname=\"n1\"\n"
              "[empty]\n"
              "a = x y\nname = n1\n");
    free(buf);

    // A stream that cannot be written.
    FILE *ro = fopen("/dev/null", "r");
    ASSERT_NE(ro, nullptr);
    KLIBCErrSetCode(0);
    // The stream is open for reading only, so the write fails and must be reported rather than
    // lost.
    EXPECT_EQ(KLIBCSzHash2File(ro, "s", h.p, nullptr), 0 - 1);
    EXPECT_EQ(KLIBCErrGet(), ERR_WRITE_FAILED);
    fclose(ro);
}
