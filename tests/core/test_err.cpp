/*
 * Checks the library's last-error record, a code kept with a file name and line, and the log
 * writer that reports its failures there. The tests fill the record directly or through a failing
 * call, then read it back with the getters. Setting a code alone drops the location.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#define KLIB_SRC "test_err"
#include "harness.h"
#include "kest/err.h"

TEST(ErrRecord, EmptyBeforeAnyFailure)
{
    EXPECT_EQ(KLIBCErrGet(), 0u);
    EXPECT_EQ(KLIBCErrGetFile(), nullptr);
    EXPECT_EQ(KLIBCErrGetLine(), 0);
}

TEST(ErrRecord, SetCodeClearsWhere)
{
    KLIBCErrSet(ERR_OPEN_FAILED, "file_get_key_value", 42);
    KLIBCErrSetCode(0x2000);
    EXPECT_EQ(KLIBCErrGet(), 0x2000u);
    EXPECT_EQ(KLIBCErrGetFile(), nullptr);
    EXPECT_EQ(KLIBCErrGetLine(), 0);
}

TEST(ErrRecord, LaterFailureReplacesAllThreeFields)
{
    KLIBCErrSet(ERR_OPEN_FAILED, "first", 1);
    KLIBCErrSet(ERR_NOT_FOUND, "second", 2);
    EXPECT_EQ(KLIBCErrGet(), unsigned(ERR_NOT_FOUND));
    EXPECT_STREQ(KLIBCErrGetFile(), "second");
    EXPECT_EQ(KLIBCErrGetLine(), 2);
    // Only the low 16 bits are a code.
    KLIBCErrSet(0x12340D00u, "third", 3);
    EXPECT_EQ(KLIBCErrGet(), unsigned(ERR_BAD_PARAMETERS));
}

TEST(ErrRecord, ArgumentCheckLogsConditionAndSetsBadParameters)
{
    const char *szFile = nullptr;
    // The check must stay on the very next line, since its recorded line number is compared with
    // this value.
    int line = __LINE__ + 1;
    bool ok = KLIB_ARG_OK(KLIB_NULL != szFile);
    EXPECT_FALSE(ok);
    EXPECT_EQ(KLIBCErrGet(), unsigned(ERR_BAD_PARAMETERS));
    EXPECT_STREQ(KLIBCErrGetFile(), "test_err");
    EXPECT_EQ(KLIBCErrGetLine(), line);
    // The logged condition shows KLIB_NULL already expanded to ((void *)0), and =[0] is the value
    // of the failed comparison.
    EXPECT_TRUE(harness::SyslogContains("test_err:" + std::to_string(line) +
                                        " Invaild Argument (((void *)0) != szFile)=[0]"));
    int cbValue = 3;
    EXPECT_TRUE(KLIB_ARG_OK(0 < cbValue));
}

TEST(ErrLogSet, CreatesAppendsAndKeepsPercentSigns)
{
    ASSERT_EQ(KLIBCErrLogSet("/var/log/test.log", "100% done %s %d"), 0);
    ASSERT_EQ(KLIBCErrLogSet("/var/log/test.log", ""), 0);
    ASSERT_EQ(KLIBCErrLogSet("/var/log/test.log", "second"), 0);
    // The empty second text still gets its newline, hence the blank line.
    EXPECT_EQ(harness::ReadFile("/var/log/test.log"), "100% done %s %d\n\nsecond\n");
}

TEST(ErrLogSet, Failures)
{
    struct Case {
        const char *path;
        const char *text;
        unsigned code;
    } cases[] = {
        {nullptr, "x", ERR_BAD_PARAMETERS},
        {"/var/log/none.log", nullptr, ERR_BAD_PARAMETERS},
        {"/var/log", "x", ERR_OPEN_FAILED},              // a directory
        {"/no/such/dir/x.log", "x", ERR_OPEN_FAILED},
    };
    for (const auto &c : cases) {
        // Clears code and location, so a match below cannot be left over from the previous case.
        KLIBCErrSetCode(0);
        EXPECT_EQ(KLIBCErrLogSet(c.path, c.text), -1) << (c.path ? c.path : "NULL");
        EXPECT_EQ(KLIBCErrGet(), c.code) << (c.path ? c.path : "NULL");
        EXPECT_STREQ(KLIBCErrGetFile(), "err_log_set");
    }
    // Null text is refused before the file is created.
    EXPECT_FALSE(harness::Exists("/var/log/none.log"));
}
