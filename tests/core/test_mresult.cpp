/*
 * Checks the result record of a batch: one block with an item count, an error code per item and a
 * plug-in flag. A record passes through KLIBCMResultAlloc, then KLIBCMResultInit, whose returned
 * pointer replaces the old one, then the setters and success queries, and ends in
 * KLIBCMResultFree. The tests pin how far the block grows, what an empty record answers and who
 * owns the record after a failed call.
 */
#include <gtest/gtest.h>

#include "harness.h"
#include "kest/err.h"
#include "kest/mresult.h"

TEST(MResult, TypicalBatch)
{
    KLIBMRESULT *p = KLIBCMResultAlloc();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->nItems, 0u);
    // A fresh record has no items but already has room for 16 codes: 80 = 16 + 16 * 4.
    EXPECT_EQ(p->cbAlloc, 80u);
    EXPECT_EQ(p->pluginError, 0u);

    p = KLIBCMResultInit(p, 3, ERR_CHILD_FAILED);
    ASSERT_NE(p, nullptr);
    // Init gives every item the failure code passed in, so the batch counts as failed until all
    // items are set to 0.
    EXPECT_EQ(KLIBCMResultCoreSuccess(p), 0);
    for (unsigned i = 0; i < 3; ++i) {
        EXPECT_EQ(KLIBCMResultSetCoreError(p, i, 0), 0);
    }
    EXPECT_EQ(KLIBCMResultCoreSuccess(p), 1);
    EXPECT_EQ(KLIBCMResultSetCoreError(p, 1, ERR_SHARE_NOT_FOUND), 0);
    EXPECT_EQ(KLIBCMResultCoreSuccess(p), 0);
    const unsigned *codes = KLIBCMResultCoreErrorsGet(p);
    ASSERT_NE(codes, nullptr);
    EXPECT_EQ(codes[0], 0u);
    EXPECT_EQ(codes[1], unsigned(ERR_SHARE_NOT_FOUND));
    EXPECT_EQ(codes[2], 0u);

    EXPECT_EQ(KLIBCMResultPluginSuccess(p), 1);
    EXPECT_EQ(KLIBCMResultSetPluginError(p), 0);
    EXPECT_EQ(KLIBCMResultPluginSuccess(p), 0);
    // A new initialisation clears the plug-in flag and sets every code again.
    p = KLIBCMResultInit(p, 2, 7);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(KLIBCMResultPluginSuccess(p), 1);
    EXPECT_EQ(KLIBCMResultCoreErrorsGet(p)[0], 7u);
    EXPECT_EQ(KLIBCMResultCoreErrorsGet(p)[1], 7u);

    // No items: neither success nor a code array.
    p = KLIBCMResultInit(p, 0, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(KLIBCMResultCoreSuccess(p), 0);
    EXPECT_EQ(KLIBCMResultCoreErrorsGet(p), nullptr);
    KLIBCMResultFree(p);
}

TEST(MResult, GrowsForMoreThanSixteenItems)
{
    struct Case {
        unsigned n;
        unsigned cbAlloc;
    } cases[] = {{16, 80}, {17, 88}, {18, 96}, {20, 104}, {1000, 4024}, {3, 80}};
    // The sizes above 80 fit 16 + 4n raised to the next multiple of 8, even when the sum is one
    // already: 17 gives 84 and so 88, 18 gives 88 and so 96, 1000 gives 4016 and so 4024.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.n);
        KLIBMRESULT *p = KLIBCMResultAlloc();
        ASSERT_NE(p, nullptr);
        p = KLIBCMResultInit(p, c.n, 0xAB00);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->cbAlloc, c.cbAlloc);
        EXPECT_EQ(p->nItems, c.n);
        // Every code is in the block (ASan would see a write past it).
        for (unsigned i = 0; i < c.n; ++i) {
            ASSERT_EQ(KLIBCMResultCoreErrorsGet(p)[i], 0xAB00u);
            ASSERT_EQ(KLIBCMResultSetCoreError(p, i, 0), 0);
        }
        EXPECT_EQ(KLIBCMResultCoreSuccess(p), 1);
        // Shrinking back does not move or shrink the block.
        KLIBMRESULT *q = KLIBCMResultInit(p, 1, 0);
        EXPECT_EQ(q, p);
        EXPECT_EQ(q->cbAlloc, c.cbAlloc);
        KLIBCMResultFree(q);
    }
    KLIBMRESULT *p = KLIBCMResultAlloc();
    ASSERT_NE(p, nullptr);
    // Expand counts in bytes, not items; 203 is raised to 208.
    p = KLIBCMResultExpand(p, 203);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->cbAlloc, 208u);
    KLIBCMResultFree(p);
}

TEST(MResult, BadArguments)
{
    KLIBMRESULT *p = KLIBCMResultInit(KLIBCMResultAlloc(), 2, 0);
    ASSERT_NE(p, nullptr);
    KLIBCErrSetCode(0);
    EXPECT_EQ(KLIBCMResultSetCoreError(p, 2, 1), -1);
    EXPECT_EQ(KLIBCErrGet(), unsigned(ERR_BAD_PARAMETERS));
    EXPECT_STREQ(KLIBCErrGetFile(), "mresult_set_core_error");
    EXPECT_TRUE(harness::SyslogContains("Invaild Argument (idx < pMResult->nItems)=[0]"));
    // As unsigned, -1 is the largest index, so the one test idx < nItems turns it away too.
    EXPECT_EQ(KLIBCMResultSetCoreError(p, unsigned(-1), 1), -1);

    // A shrink below the codes in use is refused and the record kept.
    KLIBMRESULT *big = KLIBCMResultInit(KLIBCMResultAlloc(), 40, 0);
    ASSERT_NE(big, nullptr);
    // 40 codes need 16 + 160 = 176 bytes, so 16 is too small. After this failure the caller still
    // owns big and must free it.
    EXPECT_EQ(KLIBCMResultExpand(big, 16), nullptr);
    EXPECT_EQ(KLIBCErrGet(), unsigned(ERR_BAD_PARAMETERS));
    EXPECT_EQ(big->nItems, 40u);
    KLIBCMResultFree(big);

    // A count whose size does not fit 32 bits fails (and frees the record)
    // rather than wrapping into a small block.
    KLIBMRESULT *huge = KLIBCMResultAlloc();
    ASSERT_NE(huge, nullptr);
    // 0x40000000 codes of 4 bytes are exactly 2^32 bytes, which is 0 in 32 bits. The failed Init
    // has freed the record, so huge must not be freed here.
    EXPECT_EQ(KLIBCMResultInit(huge, 0x40000000u, 0), nullptr);
    EXPECT_EQ(KLIBCErrGet(), unsigned(ERR_OUT_OF_MEMORY));

    struct {
        const char *what;
        bool failed;
        const char *file;
    } nulls[] = {
        {"init", KLIBCMResultInit(nullptr, 1, 0) == nullptr, "mresult_init"},
        {"expand", KLIBCMResultExpand(nullptr, 100) == nullptr, "mresult_expand"},
        {"set core", KLIBCMResultSetCoreError(nullptr, 0, 1) == -1, "mresult_set_core_error"},
        {"set plugin", KLIBCMResultSetPluginError(nullptr) == -1, "mresult_set_plugin_error"},
        {"core success", KLIBCMResultCoreSuccess(nullptr) == 0, "mresult_core_success"},
        {"plugin success", KLIBCMResultPluginSuccess(nullptr) == 0, "mresult_plugin_success"},
        {"errors get", KLIBCMResultCoreErrorsGet(nullptr) == nullptr, "mresult_get_core_error"},
    };
    // The calls ran while the table was being filled, so their syslog lines exist before the
    // checks below start.
    for (const auto &n : nulls) {
        EXPECT_TRUE(n.failed) << n.what;
    }
    EXPECT_TRUE(harness::SyslogContains("Invaild Argument (((void *)0) != pMResult)=[0]"));
    for (const auto &n : nulls) {
        EXPECT_TRUE(harness::SyslogContains(std::string(n.file) + ":")) << n.what;
    }
    KLIBCMResultFree(nullptr);
    KLIBCMResultFree(p);
}
