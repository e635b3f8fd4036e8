// The system notification dispatcher: templates chosen, the desktop notice,
// and mail, SMS and push to the channels the settings and the filter allow.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "kest/cipher.h"
#include "kest/mail.h"
#include "kest/sysnotify.h"
#include "notify_fixture.h"

using namespace notifyfix;

namespace {

// Drives the notification dispatcher against fake programs and a stub SMTP library, then reads
// back what each recorded. SetUp writes a complete set of settings, templates and filter and
// installs the fakes; each test changes the settings file or the filter, calls the dispatcher and
// counts notices, mails, wget calls and curl posts. The table test reads the records as soon as
// the call returns, while the detached test has to poll for them. Recorded calls build up until a
// fake is installed again, so counts are only meaningful after such a reset.
const std::string kCurl = "/usr/kest/bin/curl";
const std::string kWget = "/usr/kest/bin/wget";
const std::string kNotice = "/usr/kest/bin/kestzemnotify";
const std::string kEp = "https://127.0.0.1:1/k/";
const std::string kFilter = "/usr/kest/etc/notification/notification_filter.setting";
const std::string kSmsConf = "/usr/kest/etc/kestsms.conf";


class SysNotify : public ::testing::Test {
protected:
    // A member because DispatchTable writes it back before each row, as a row may have deleted the
    // file.
    std::string smsText_;
    void SetUp() override
    {
        // The second phone is left empty, so one notification makes one wget call, and interval=0
        // keeps the interval between messages from refusing later rows.
        smsText_ = "[kestsms]\nsms_enable=yes\nserver=p\nuser=u\npasswd=" + Encrypt("pw") +
                   "\nphone1code=1\nphone1num=2\nphone2code=\nphone2num=\ninterval=0\n"
                   "[p]\nport=443\nurl=x\ntemplate=https://127.0.0.1:1/s?u=@@USER@@&p=@@PASS@@&t=@@TEXT@@"
                   "&n=@@PHONE@@\nsepchar=+\nneedssl=yes\n";
        Base();
        harness::InstallStubLibrary(SMTP_STUB, KPLAT_SMTP_LIBRARY);
        harness::WriteFile(kDefaultMails, "[DiskFull]\nSubject: Disk full\nVolume %VOL%.\n");
        // Both push servers share one endpoint, so whichever is chosen gets the single answer set
        // up in Curl().
        harness::WriteFile(kDefaults, "pushservice_server_1=" + kEp + "\npushservice_server_2=" + kEp + "\n");
        harness::WriteFile("/etc.defaults/VERSION", "buildnumber=12345\n");
        harness::WriteFile(KPLAT_DIR "/kernel/kest_serial", "SER0000001\n");
        harness::WriteFile(kSmsConf, smsText_);
        harness::WriteFile(kFilter, "DiskFull=mail,sms,mobile,msn,skype\n");
        Curl();
        Fake(kWget, "");
        Fake(kNotice, "");
    }
    // Every post to event.php answered with 200 and "{}".
    static void Curl()
    {
        // The reply line is tab-separated: URL, status line, body. The shell piece writes the
        // status line and a blank line to the header file, but only when curl was given one.
        FakeCurl(kEp + "event.php\tHTTP/1.1 200 OK\t{}\\n\n",
                 "[ -n \"$hdr\" ] && printf '%s\\r\\n\\r\\n' \"$status\" > \"$hdr\"");
    }
    // Only eventmail1 is filled, hence at most one mail per notification. No pushservice_*_enabled
    // key is set here, so without one in the added text no push is expected.
    static std::string Settings(const std::string &more)
    {
        return "eventsmtp=smtp.example.com\neventport=25\neventauth=no\neventuser=\neventpasscrypted=\n"
               "eventusessl=no\neventmail1=a@example.com\neventmail2=\neventsubjectprefix=\n"
               "pushservice_tvb_info_updated=yes\nmaillang=enu\npushservice_msn_account_updated=yes\n"
               "pushservice_skype_account_updated=yes\n" +
               more;
    }
};

struct Row {
    const char *what;
    std::string kestinfo;  // beyond the mail settings
    bool custom;           // a customised section for the tag
    // Empty stands for the filter that allows all five channels, not for an empty filter file.
    std::string filter;
    // False deletes kestsms.conf before the call.
    bool smsConf;
    int mails, smses;
    std::string subject;   // of the desktop notice
    std::string channels;  // the push's target_filter; "" for no push
    std::string content;   // its event_content, form-encoded as sent
    std::string log;
};

// Each row rebuilds all the files and fakes, so rows do not depend on their order. For "mobile
// only" the filter becomes DiskFull=mobile: no mail and no SMS, though both are configured, one
// push with target_filter=mobile, and still the desktop notice, which the filter does not hold
// back.
TEST_F(SysNotify, DispatchTable)
{
    const Row rows[] = {
        {"default templates, language absent", "pushservice_mobile_enabled=yes\n", false, "", true, 1, 1,
         " Disk full", "mobile", "{\"key\":\"DiskFull\",\"lan\":\"enu\",\"HOSTNAME\":\"box1\"}",
         "Failed to get maillang, use enu instead."},
        {"language def", "language=def\npushservice_mobile_enabled=yes\n", false, "", true, 1, 1, " Disk full",
         "mobile", "{\"key\":\"DiskFull\",\"lan\":\"enu\",\"HOSTNAME\":\"box1\"}", ""},
        {"customised section", "language=enu\npushservice_mobile_enabled=yes\n", true, "", true, 1, 1, " Custom full",
         "mobile", "{\"raw_data\":\"Custom full\",\"HOSTNAME\":\"box1\"}", ""},
        {"mobile only", "language=enu\npushservice_mobile_enabled=yes\n", false, "DiskFull=mobile\n", true, 0, 0,
         " Disk full", "mobile", "{\"key\":\"DiskFull\",\"lan\":\"enu\",\"HOSTNAME\":\"box1\"}", ""},
        {"msn and skype", "language=enu\npushservice_msn_enabled=yes\npushservice_skype_enabled=yes\n", false, "",
         true, 1, 1, " Disk full", ",msn,skype", "{\"key\":\"DiskFull\",\"lan\":\"enu\",\"HOSTNAME\":\"box1\"}", ""},
        {"no push channel", "language=enu\n", false, "", true, 1, 1, " Disk full", "", "", ""},
        // Not 1 to 7 letters: as absent.
        {"language too long", "language=abcdefghij\npushservice_mobile_enabled=yes\n", false, "", true, 1, 1,
         " Disk full", "mobile", "{\"key\":\"DiskFull\",\"lan\":\"enu\",\"HOSTNAME\":\"box1\"}", ""},
        {"language not letters", "language=../x\npushservice_mobile_enabled=yes\n", false, "", true, 1, 1,
         " Disk full", "mobile", "{\"key\":\"DiskFull\",\"lan\":\"enu\",\"HOSTNAME\":\"box1\"}", ""},
        // A unit without SMS set up still notifies.
        {"no SMS configuration", "language=enu\npushservice_mobile_enabled=yes\n", false, "", false, 1, 0,
         " Disk full", "mobile", "{\"key\":\"DiskFull\",\"lan\":\"enu\",\"HOSTNAME\":\"box1\"}", "KESTSmsGet failed"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        harness::WriteFile(kKestInfo, Settings(row.kestinfo));
        // Without this the customised section of an earlier row would win over the default
        // template in the rows after it.
        unlink(kCustomMails.c_str());
        if (row.custom) harness::WriteFile(kCustomMails, "[DiskFull]\nSubject: Custom full\nCustom body\n");
        if (!row.filter.empty()) harness::WriteFile(kFilter, row.filter);
        else harness::WriteFile(kFilter, "DiskFull=mail,sms,mobile,msn,skype\n");
        harness::WriteFile(kSmsConf, smsText_);
        if (!row.smsConf) unlink(kSmsConf.c_str());
        // Emptied so that SmtpMails() counts this row's mail only; installing the fakes again does
        // the same for their calls.
        unlink(kSmtpCalls.c_str());
        Fake(kWget, "");
        Fake(kNotice, "");
        Curl();
        // The log is not cleared between rows, so the count before the call is subtracted from the
        // count after it.
        int langLogs = SyslogCount("Failed to get maillang, use enu instead.");
        EXPECT_EQ(KESTSysNotifySendNotifictionEx("DiskFull", nullptr, 1), 0);
        // Only a language that is absent or no language is logged; "def" is not.
        bool langGiven = row.kestinfo.find("language=enu") != std::string::npos ||
                         row.kestinfo.find("language=def") != std::string::npos;
        // Settings() gives maillang=enu in every row, yet the message depends on the language key:
        // "abcdefghij" and "../x" give one new line each, "def" gives none.
        EXPECT_EQ(SyslogCount("Failed to get maillang, use enu instead.") - langLogs, langGiven ? 0 : 1);
        // Compares the whole list, so a second notice or an extra argument fails too. The subject
        // starts with a space while eventsubjectprefix is empty.
        EXPECT_EQ(harness::FakeCalls(kNotice),
                  (std::vector<std::vector<std::string>>{{"@administrators", "zemnotify:system_event", row.subject}}));
        EXPECT_EQ(int(SmtpMails().size()), row.mails);
        EXPECT_EQ(int(harness::FakeCalls(kWget).size()), row.smses);
        std::vector<std::string> stdins;
        auto posts = harness::FakeCalls(kCurl, &stdins);
        if (row.channels.empty()) {
            EXPECT_TRUE(posts.empty());
        } else {
            ASSERT_EQ(posts.size(), 1u);
            // The closing "&" makes the match exact: "mobile" would not match "mobile,msn". With
            // mobile off the list is expected with its leading comma, as in ",msn,skype".
            EXPECT_NE(stdins[0].find("target_filter=" + row.channels + "&"), std::string::npos) << stdins[0];
            EXPECT_NE(stdins[0].find("event_content=" + row.content), std::string::npos) << stdins[0];
        }
        if (!row.log.empty()) {
            EXPECT_GE(SyslogCount(row.log), 1) << row.log;
        }
    }
}

TEST_F(SysNotify, EarlyFailures)
{
    harness::WriteFile(kKestInfo, Settings("language=enu\n"));
    // A null tag is refused with -1 and a log line.
    EXPECT_EQ(SysNotifySendToChannels(nullptr, nullptr, kFilter.c_str(), nullptr, 1, 2), -1);
    EXPECT_EQ(SyslogCount("Wrong parameters"), 1);
    // The default templates hold only [DiskFull], so this tag has no section to read.
    EXPECT_EQ(SysNotifySendToChannels("Nope", nullptr, kFilter.c_str(), nullptr, 1, 2), -1);
    EXPECT_GE(SyslogCount("Failed to get mail content."), 1);
    // This test writes no customised template, so reading from that folder fails even for a tag
    // the defaults know.
    EXPECT_EQ(SysNotifySendByDir("DiskFull", "/usr/kest/etc/notification/", kFilter.c_str(), nullptr, 1), -1);
    EXPECT_EQ(SyslogCount("Failed to get customized mail content."), 1);
    unlink(kKestInfo.c_str());
    EXPECT_EQ(KESTSysNotifySendNotifictionEx("DiskFull", nullptr, 1), -1);
    EXPECT_EQ(SyslogCount("KESTMailGet failed"), 1);
    // Covers all four calls above, as the fake was last installed in SetUp: a failure this early
    // must not leave a desktop notice behind.
    EXPECT_TRUE(harness::FakeCalls(kNotice).empty());
}

TEST_F(SysNotify, DetachedChannels)
{
    harness::WriteFile(kKestInfo, Settings("language=enu\npushservice_mobile_enabled=yes\n"));
    KLIBSZHASH *h = KLIBCSzHashAlloc(512);
    KLIBCSzHashSetValue(&h, "%VOL%", "volume1");
    EXPECT_EQ(KESTSysNotifySendNotifiction("DiskFull", &h), 0);
    // Freed before the channels are waited for, so the detached work must not rely on the caller's
    // hash after the return.
    KLIBCSzHashFree(h);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Stops once each of the three channels has recorded something, or after ten seconds, so a
    // lost channel shows as a failed count below and not as a hang.
    while (std::chrono::steady_clock::now() < deadline &&
           (SmtpMails().empty() || harness::FakeCalls(kWget).empty() || harness::FakeCalls(kCurl).empty()))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(SmtpMails().size(), 1u);
    // %VOL% in the template line "Volume %VOL%." is replaced from the hash; the line end is
    // recorded as a backslash and an n.
    EXPECT_EQ(Field(SmtpMails()[0], "body"), "Volume volume1.\\n");
    EXPECT_EQ(harness::FakeCalls(kWget).size(), 1u);
    std::vector<std::string> stdins;
    ASSERT_EQ(harness::FakeCalls(kCurl, &stdins).size(), 1u);
    // The caller's hash, with the built-in tags the mail reader added.
    EXPECT_NE(stdins[0].find("\"VOL\":\"volume1\""), std::string::npos) << stdins[0];
    EXPECT_NE(stdins[0].find("\"HOSTNAME\":\"box1\""), std::string::npos) << stdins[0];
}

} // namespace
