// Deleting one record of a key that has duplicates: the others stay.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <string>
#include <vector>

#include "kest/bdb.h"
#include "kest/err.h"
#include "kestcore/bdb_pair.h"

namespace {

// Walks the store from the first record, with the cursor kept in the handle, and returns the
// values filed under one key, stopping at the first cursor call that fails.
std::vector<std::string> Values(KLIBBDB *db, const std::string &key)
{
    std::vector<std::string> out;
    KLIBCBdbCursorSetType(db, KLIBBDB_CURSOR_FIRST);
    for (;;) {
        char *k = nullptr, *v = nullptr;
        size_t ck = 0, cv = 0;
        if (KLIBCBdbCursorGet(db, 1, &k, &ck, &v, &cv) != 0) break;
        // Keys are stored with their closing NUL, so "k" comes back as 2 bytes and matches key +
        // '\0'; the value likewise keeps its NUL in the result.
        if (std::string(k, ck) == key + '\0' || std::string(k) == key) out.emplace_back(v, cv);
        KLIBCBdbFree(k);
        KLIBCBdbFree(v);
        // Without this step the cursor type would stay at first and the loop would not advance.
        KLIBCBdbCursorSetType(db, KLIBBDB_CURSOR_NEXT);
    }
    return out;
}

TEST(BdbDeletePair, OneOfThreeDuplicates)
{
    for (const char *gone : {"a", "b", "c"}) {
        unlink("/tmp/pair.db");
        KLIBBDB *db = KLIBCBdbOpen("/tmp/pair.db", O_RDWR | O_CREAT, KLIBBDB_TYPE_DUP);
        ASSERT_NE(nullptr, db);
        for (const char *v : {"a", "b", "c"}) ASSERT_EQ(0, KLIBCBdbSet(db, "k", 2, v, 2));
        // The same value "b" under another key shows that deletion compares the key as well, above
        // all in the round that removes "b" from "k".
        ASSERT_EQ(0, KLIBCBdbSet(db, "l", 2, "b", 2));
        ASSERT_EQ(0, kbdb::DeletePair(db, "k", 2, gone, 2)) << gone;
        std::vector<std::string> left = Values(db, "k");
        EXPECT_EQ(2u, left.size()) << gone;
        for (const std::string &v : left) EXPECT_NE(std::string(gone) + '\0', v) << gone;
        EXPECT_EQ(1u, Values(db, "l").size()) << gone;
        EXPECT_EQ(-1, kbdb::DeletePair(db, "k", 2, "x", 2));  // no match
        EXPECT_EQ(ERR_NOT_FOUND, KLIBCErrGet());
        EXPECT_EQ(-1, kbdb::DeletePair(db, "m", 2, "a", 2));  // no key
        EXPECT_EQ(ERR_NOT_FOUND, KLIBCErrGet());
        KLIBCBdbClose(db);
    }
}

TEST(BdbDeletePair, StoreWithoutDuplicates)
{
    unlink("/tmp/plain.db");
    KLIBBDB *db = KLIBCBdbOpen("/tmp/plain.db", O_RDWR | O_CREAT, 0);
    ASSERT_NE(nullptr, db);
    ASSERT_EQ(0, KLIBCBdbSet(db, "k", 2, "v", 2));
    // A wrong value must leave the record in place, or the delete on the next line would find
    // nothing.
    EXPECT_EQ(-1, kbdb::DeletePair(db, "k", 2, "w", 2));
    EXPECT_EQ(0, kbdb::DeletePair(db, "k", 2, "v", 2));
    char *v = nullptr;
    size_t cb = 0;
    EXPECT_EQ(-1, KLIBCBdbGet(db, "k", 2, &v, &cb));
    KLIBCBdbFree(v);
    EXPECT_EQ(-1, kbdb::DeletePair(nullptr, "k", 2, "v", 2));
    EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
    KLIBCBdbClose(db);
}

}  // namespace
