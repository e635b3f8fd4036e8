// Notification templates: the section scanner, the mail, SMS and customised
// readers, the built-in tags and the one-pass fill, and the channel filter.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "harness.h"
#include "kest/err.h"
#include "kest/mail.h"
#include "kest/sms.h"
#include "kest/sysnotify.h"
#include "notify_fixture.h"

using namespace notifyfix;

namespace {

// Each test writes templates and settings at the absolute paths that the readers open, calls a
// reader, and compares the return code and filled buffers with literal text. Side effects are then
// checked through syslog, the event log, leftover temporaries and the recorded calls of fake
// tools. NotifyTemplate::SetUp puts kTemplate in place as the default mails file, and a test that
// needs another text overwrites it. Table rows run in order inside one test, so files, settings
// and log lines left by one row are still there for the next. Row order and exact log counts
// therefore depend on each other.
const std::string kTemplate =
    "# notices\n"
    "[Other]\n"
    "Category: X\n"
    "Subject: Other subject\n"
    "other body\n"
    "[DiskFull] old\n"
    "Category: Storage\n"
    "Subject: Disk full on %HOSTNAME%   \n"
    "\n"
    "Dear %USER%,   \n"
    "[\n"
    "volume %VOL% is full.\n"
    "[x\n"
    "[a]b]\n"
    "Subject: weird\n"
    "b body\n"
    "[NoSubject]\n"
    "Category: none\n"
    "just text\n"
    "[Late]\n"
    "Subject: Late\n"
    "Category: after\n"
    "text\n"
    "[Last]\n"
    "Subject: Last one\n"
    "final line";

// A hash with the tags of the disk notice.
KLIBSZHASH *DiskTags(const char *user = "alice", const char *vol = "volume1")
{
    // The caller owns the returned hash and must release it with KLIBCSzHashFree, as the mail
    // table does at the end of every row.
    KLIBSZHASH *h = KLIBCSzHashAlloc(512);
    KLIBCSzHashSetValue(&h, "%USER%", user);
    KLIBCSzHashSetValue(&h, "%VOL%", vol);
    return h;
}


// Base() runs before the template is written, and both are repeated for each test, so a test may
// freely overwrite or remove these files.
class NotifyTemplate : public ::testing::Test {
protected:
    void SetUp() override
    {
        Base();
        harness::WriteFile(kDefaultMails, kTemplate);
    }
};

// One call of the mail reader and its expected outcome. The subject and body are compared only
// when rc is 0, and the log text is looked up only when it is not, so a failing row needs a log
// text of its own.
struct MailRow {
    const char *what;
    std::string file;     // written when not empty
    std::string content;
    const char *lang;
    const char *tag;
    // A null dir selects the default texts directory. Otherwise the language and file name are
    // appended directly, so the value must end in a slash: "/opt/crlf/" with "enu" gives
    // /opt/crlf/enu/mails.
    const char *dir;
    int rc;
    std::string subject, body;
    std::string log;      // a syslog line holding this text
    // True for failures that come before the conversion. A section that is found but has no
    // subject line fails too, yet adds no entry.
    bool event;           // an event-log entry from the error callback
};

TEST_F(NotifyTemplate, MailReaderTable)
{
    // Places the '[' at offset 1023, where a reader taking 1023 bytes at a time would see it as
    // the start of a new line. The expected body is the first 4095 characters, which is the
    // 4096-byte buffer less its terminator, and so includes "[Stop]" as plain text.
    const std::string longLine = std::string(1023, 'x') + "[Stop] Subject: no " + std::string(8970, 'x');
    // "/opt/", 120 letters and a slash make 126 bytes, and "enu/mails" brings the path to 135.
    // That is well inside the usual Linux path and name limits, so the expected "File name too
    // long" comes from the reader's own limit, not from opening the file.
    const std::string longDir = "/opt/" + std::string(120, 'd') + "/";
    const MailRow rows[] = {
        // The tag ends at the header's last ']'; blank lines after the subject
        // go; a 2-byte "[" line stays in the section, "[x" ends it; trailing
        // blanks of each line go.
        {"section", "", "", "enu", "DiskFull", nullptr, 0, " Disk full on box1",
         "Dear alice,\n[\nvolume volume1 is full.\n", "", false},
        {"header a]b]", "", "", "enu", "a]b", nullptr, 0, " weird", "b body\n", "", false},
        // The last section reads to the end of a file without a final line break.
        {"last", "", "", "enu", "Last", nullptr, 0, " Last one", "final line\n", "", false},
        // A "Category:" after the subject line is not cut out.
        {"category late", "", "", "enu", "Late", nullptr, 0, " Late", "Category: after\ntext\n", "", false},
        {"no subject", "", "", "enu", "NoSubject", nullptr, -1, "", "", "Bad email format.\nCategory: none", false},
        {"no such tag", "", "", "enu", "Nope", nullptr, -1, "", "", "Failed to read mail tag [Nope].", true},
        {"CRLF", "/opt/crlf/enu/mails", "[T]\r\nCategory: c\r\nSubject: Hi  \r\n\r\nline one \r\nline two\r\n",
         "enu", "T", "/opt/crlf/", 0, " Hi", "line one\nline two\n", "", false},
        // A long line is one line: its '[' and "Subject:" past 1023 bytes count for nothing.
        {"long line", "/opt/long/enu/mails", "[L]\nSubject: L\n" + longLine + "\n[M]\n", "enu", "L", "/opt/long/", 0,
         " L", longLine.substr(0, 4095), "", false},
        {"custom dir", kCustomMails, "[T]\nSubject: Custom\nbody\n", "ger", "T", "/usr/kest/etc/notification/", 0,
         " Custom", "body\n", "", false},
        {"other language", "/opt/t/ger/mails", "[T]\nSubject: Deutsch\nText\n", "ger", "T", "/opt/t/", 0,
         " Deutsch", "Text\n", "", false},
        {"missing language file", "", "", "fre", "DiskFull", nullptr, -1, "", "",
         "Failed to open /usr/kest/kestman/webman/texts/fre/mails. (No such file or directory)", true},
        {"path over 128 bytes", "", "", "enu", "T", longDir.c_str(), -1, "", "",
         "Failed to open " + longDir + "enu/mails. (File name too long)", true},
        {"language ../x", "", "", "../x", "DiskFull", nullptr, -1, "", "", "bad parameter.", true},
        {"tag NULL", "", "", "enu", nullptr, nullptr, -1, "", "", "Failed to read mail tag [(null)].", true},
    };
    // Adds up to 5 over the table: the unknown tag, the missing language file, the long path, the
    // bad language and the null tag.
    int events = 0;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        // Rows without a file read the kTemplate text from SetUp, so no row here may overwrite the
        // default mails file.
        if (!row.file.empty()) harness::WriteFile(row.file, row.content);
        KLIBSZHASH *h = DiskTags();
        char subject[512], body[4096];
        // Filling both buffers with letters makes a missing terminator or an unwritten buffer show
        // up as stray S or B characters in the comparison.
        memset(subject, 'S', sizeof subject);
        memset(body, 'B', sizeof body);
        EXPECT_EQ(KESTMailReadByTagAndConvert(row.lang, row.tag, subject, sizeof subject, body, sizeof body, &h,
                                              row.dir),
                  row.rc);
        if (row.rc == 0) {
            EXPECT_EQ(std::string(subject), row.subject);
            EXPECT_EQ(std::string(body), row.body);
        } else {
            // Syslog lines pile up over the rows, so this asks for at least one match. Each
            // failing row has a distinct text, which keeps an earlier row from satisfying a later
            // one.
            EXPECT_GE(SyslogCount(row.log), 1) << row.log;
        }
        events += row.event;
        KLIBCSzHashFree(h);
        // Checked after failing rows as well, so the error paths must also remove their
        // temporaries.
        EXPECT_FALSE(TempLeft());
    }
    // Each failure before the conversion is one event-log entry of class 1.
    auto log = SystemLog();
    // Stops the test on a mismatch. The count also proves that the successful rows and the "no
    // subject" row wrote no entry.
    ASSERT_EQ(int(log.recs.size()), events);
    for (const auto &r : log.recs) {
        EXPECT_EQ(r.event, 0x11100800u);
        EXPECT_EQ(r.level, 3u);
        EXPECT_EQ(r.args[0], "Failed to found mail tag");
        // The writer stores an empty text as one blank.
        EXPECT_EQ(r.args[1] + r.args[2] + r.args[3], "   ");
    }
    EXPECT_EQ(SyslogCount("Failed to send email. (Failed to found mail tag)"), events);
}

// Covers who wins when the caller and the built-in tags name the same key, and what happens to
// caller tags when no hash is passed.
TEST_F(NotifyTemplate, OwnHashAndCallerTags)
{
    char subject[512], body[4096];
    // Without a hash the caller's tags stay as written.
    ASSERT_EQ(KESTMailReadByTagAndConvertDefault("enu", "DiskFull", subject, sizeof subject, body, sizeof body,
                                                 nullptr),
              0);
    EXPECT_EQ(std::string(body), "Dear %USER%,\n[\nvolume %VOL% is full.\n");

    // A caller's %HOSTNAME% is replaced by the built-in one; %CLIENT_IP% is used as given.
    harness::WriteFile(kDefaultMails, "[T]\nSubject: %HOSTNAME% %CLIENT_IP%\n%DATE% %TIME% %COMPANY_NAME%\n");
    KLIBSZHASH *h = KLIBCSzHashAlloc(512);
    KLIBCSzHashSetValue(&h, "%HOSTNAME%", "caller");
    KLIBCSzHashSetValue(&h, "%CLIENT_IP%", "10.9.8.7");
    ASSERT_EQ(KESTMailReadByTagAndConvert("enu", "T", subject, sizeof subject, body, sizeof body, &h, nullptr), 0);
    EXPECT_EQ(std::string(subject), " box1 10.9.8.7");
    // An exact date and time can be expected only while the clock and time zone are held fixed for
    // the test.
    EXPECT_EQ(std::string(body), "2023/11/14 22:13:20 Acme\n");
    // The built-in value is stored in the caller's own hash, so "caller" is gone after the call.
    // Code that reuses a hash must not count on its earlier %HOSTNAME%.
    EXPECT_STREQ(KLIBCSzHashGetValue(h, "%HOSTNAME%"), "box1");
    KLIBCSzHashFree(h);
}

// One configuration and the %HTTP_URL% it yields. The host of the extra address is
// external_host_ip if set, else the DDNS name; its port is external_port_zem_http, else
// admin_port, else 5000.
struct TagRow {
    const char *what;
    std::string kestinfo;  // /etc/kestinfo.conf
    bool ddnsTool;         // kestddnsinfo installed (prints "ddns.example.net")
    std::string url;       // %HTTP_URL% of the mail reader
};

TEST_F(NotifyTemplate, AddressTagsTable)
{
    Iface("eth0", "192.168.1.5/24");
    Iface("eth1", "10.0.0.7/8");
    // An interface without an address must add neither an entry nor an empty item between the ", "
    // separators.
    Iface("eth2", "");
    const std::string local = "http://192.168.1.5:8080/, http://10.0.0.7:8080/";
    const TagRow rows[] = {
        {"no external address", "admin_port=8080\n", false, local},
        {"external address and port", "admin_port=8080\nexternal_host_ip=ext.example.com\nexternal_port_zem_http=8443\n",
         false, local + ", http://ext.example.com:8443/"},
        {"external address, admin port", "admin_port=8080\nexternal_host_ip=ext.example.com\n", false,
         local + ", http://ext.example.com:8080/"},
        {"DDNS host", "admin_port=8080\nddns_update=yes\n", true, local + ", http://ddns.example.net:8080/"},
        {"DDNS, external address wins", "admin_port=8080\nddns_update=yes\nexternal_host_ip=1.2.3.4\n", true,
         local + ", http://1.2.3.4:8080/"},
        {"DDNS tool missing", "admin_port=8080\nddns_update=yes\n", false, local},
        {"no admin port", "external_host_ip=ext.example.com\n", false,
         "http://192.168.1.5:5000/, http://10.0.0.7:5000/, http://ext.example.com:5000/"},
    };
    harness::WriteFile(kDefaultMails, "[T]\nSubject: s\n%IP_ADDR%|%HTTP_URL%\n");
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        harness::WriteFile(kKestInfo, row.kestinfo);
        // Removes the tool installed by an earlier row; otherwise "DDNS tool missing" would still
        // find it and get a host name.
        unlink("/usr/kest/sbin/kestddnsinfo");
        if (row.ddnsTool) Fake("/usr/kest/sbin/kestddnsinfo", "ddns.example.net\n");
        char subject[64], body[512];
        ASSERT_EQ(KESTMailReadByTagAndConvert("enu", "T", subject, sizeof subject, body, sizeof body, nullptr, nullptr),
                  0);
        EXPECT_EQ(std::string(body), "192.168.1.5, 10.0.0.7|" + row.url + "\n");
    }
    // Exactly one recorded call is expected, although two rows install the tool.
    EXPECT_EQ(harness::FakeCalls("/usr/kest/sbin/kestddnsinfo"),
              (std::vector<std::vector<std::string>>{{"--get-hostname"}}));
    // Five rows run without the tool, but only one of them sets ddns_update=yes. A count of 1
    // shows that the others do not try to start it.
    EXPECT_EQ(SyslogCount("failed to popen 'kestddnsinfo --get-hostname'"), 1);

    // The SMS form always names port 5000 and no external address.
    harness::WriteFile(kDefaultMails, "[T]\nSubject: %IP_ADDR%|%HTTP_URL%\n");
    char text[512];
    // The last row's settings are still in force and name an external host, so its absence from
    // the expected text shows that the SMS form leaves it out. The blank as separator keeps the
    // text readable as written.
    ASSERT_EQ(KESTSmsReadByTagAndConvert("enu", "T", " ", text, sizeof text, nullptr, nullptr), 0);
    EXPECT_EQ(std::string(text), "192.168.1.5, 10.0.0.7|http://192.168.1.5:5000/, http://10.0.0.7:5000/");
}

// A missing defaults file gives a built-in company name, while a file without the mailfrom key
// gives an empty one. The host name is cut at the first dot, tab or blank, so "a b.c" becomes "a".
// No interface is set up here, so both address tags must turn into empty text rather than stay as
// written.
TEST_F(NotifyTemplate, CompanyAndHostFallbacks)
{
    harness::WriteFile(kDefaultMails, "[T]\nSubject: s\n<%COMPANY_NAME%><%HOSTNAME%><%IP_ADDR%><%HTTP_URL%>\n");
    struct Row {
        const char *what;
        bool defaults;
        std::string defaultsText, host, body;
    } rows[] = {
        {"no defaults file", false, "", "nas.local", "<Tovra Box><nas><><>\n"},
        {"no mailfrom key", true, "x=1\n", "box\tb", "<><box><><>\n"},
        {"mailfrom", true, "mailfrom=Acme Corp\n", "a b.c", "<Acme Corp><a><><>\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        unlink(kDefaults.c_str());
        if (row.defaults) harness::WriteFile(kDefaults, row.defaultsText);
        // This sets the real host name of the running system or container and needs privilege. The
        // name stays in force after the row until something sets another.
        sethostname(row.host.c_str(), row.host.size());
        char subject[64], body[512];
        ASSERT_EQ(KESTMailReadByTagAndConvert("enu", "T", subject, sizeof subject, body, sizeof body, nullptr, nullptr),
                  0);
        EXPECT_EQ(std::string(body), row.body);
    }
}

// Values supplied by a caller must not add lines or have tags of their own expanded. Each CR and
// each LF becomes one blank, so "a\r\nSubject: x" turns into "a  Subject: x" with two blanks. The
// %DATE% inside the %USER% value stays literal because filled text is not scanned again.
TEST_F(NotifyTemplate, HostileValuesStayInert)
{
    harness::WriteFile(kDefaultMails, "[T]\nCategory: c\nSubject: Share %SHARE% changed\nBy %USER%.\n");
    KLIBSZHASH *h = KLIBCSzHashAlloc(512);
    KLIBCSzHashSetValue(&h, "%SHARE%", "a\r\nSubject: x");
    KLIBCSzHashSetValue(&h, "%USER%", "%DATE%\nBcc: y");
    char subject[512], body[4096];
    ASSERT_EQ(KESTMailReadByTagAndConvert("enu", "T", subject, sizeof subject, body, sizeof body, &h, nullptr), 0);
    EXPECT_EQ(std::string(subject), " Share a  Subject: x changed");
    EXPECT_EQ(std::string(body), "By %DATE% Bcc: y.\n");
    // The hash keeps the caller's values.
    EXPECT_STREQ(KLIBCSzHashGetValue(h, "%SHARE%"), "a\r\nSubject: x");

    harness::WriteFile(kDefaultMails, "[T]\nSubject: Share %SHARE% changed by %USER%\n");
    char text[512];
    ASSERT_EQ(KESTSmsReadByTagAndConvert("enu", "T", "+", text, sizeof text, &h, nullptr), 0);
    // The CR and LF each end up as one separator, hence the "++". Unlike the mail subject, the SMS
    // text does not keep the blank that follows "Subject:".
    EXPECT_EQ(std::string(text), "Share+a++Subject:+x+changed+by+%DATE%+Bcc:+y");
    KLIBCSzHashFree(h);
}

// One call of the SMS reader. An empty content leaves the default mails file as the previous row
// wrote it, and an empty log text means that syslog is not checked.
struct SmsRow {
    const char *what;
    std::string content;
    const char *tag;
    const char *sep;
    const char *dir;
    int rc;
    std::string text;
    std::string log;
};

// Subject lines are joined with nothing in between, so "a b" and "c" with the separator "_" give
// "a_bc". In the first row the gap before "on" comes solely from the trailing blank of the first
// line, and "Subject:" also counts in the middle of a line. A section without any subject succeeds
// with an empty text, where the mail reader fails.
TEST_F(NotifyTemplate, SmsReaderTable)
{
    const SmsRow rows[] = {
        // Both subject lines, joined; trailing blanks become separators; other lines skipped.
        {"two subjects", "[T]\nCategory: c\nSubject: Disk  full \nbody\nx Subject: on %HOSTNAME%\n[U]\n", "T", "%20",
         nullptr, 0, "Disk%20%20full%20on%20box1", ""},
        {"no subject line", "[T]\nCategory: c\nbody\n", "T", "+", nullptr, 0, "", ""},
        {"CRLF", "[T]\r\nSubject: a b\r\nSubject: c\r\n", "T", "_", nullptr, 0, "a_bc", ""},
        {"no such tag", "[T]\nSubject: a\n", "Z", "+", nullptr, -1, "", "Failed to read SMS message tag [Z]."},
        {"separator NULL", "[T]\nSubject: a\n", "T", nullptr, nullptr, -1, "", "Failed to convert SMS message."},
        {"custom dir", "", "T", "+", "/usr/kest/etc/notification/", 0, "custom+one", ""},
    };
    harness::WriteFile(kCustomMails, "[T]\nSubject: custom one\n");
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        if (!row.content.empty()) harness::WriteFile(kDefaultMails, row.content);
        char text[256];
        memset(text, 'T', sizeof text);
        // The language is only checked to be given: "enu" is always read.
        EXPECT_EQ(KESTSmsReadByTagAndConvert("ger", row.tag, row.sep, text, sizeof text, nullptr, row.dir), row.rc);
        if (row.rc == 0) {
            EXPECT_EQ(std::string(text), row.text);
        }
        if (!row.log.empty()) {
            EXPECT_GE(SyslogCount(row.log), 1) << row.log;
        }
        EXPECT_FALSE(TempLeft());
    }
    // The null language has to be rejected before the output is touched, since the buffer is null
    // and its size is 0.
    EXPECT_EQ(KESTSmsReadByTagAndConvert(nullptr, "T", "+", nullptr, 0, nullptr, nullptr), -1);
    EXPECT_GE(SyslogCount("Bad parameter."), 1);
    // No event-log entry from the SMS reader.
    EXPECT_TRUE(SystemLog().recs.empty());
}

// This reader differs from the mail reader: the blank after "Subject:" is dropped, body lines keep
// their trailing blanks and empty lines, and a section without a subject still returns 0.
TEST_F(NotifyTemplate, CustomisedReader)
{
    const std::string file = "/opt/custom";
    harness::WriteFile(file, "[A]\nCategory: c\nSubject: Hello there  \nline 1  \n\nline 2\n[B]\nSubject: \nx\n"
                             "[C]\nCategory: only\n");
    struct Row {
        const char *tag;
        int rc;
        std::string subject, body;
    } rows[] = {
        // The "Category:" line is not part of the body; body lines stay as read.
        {"A", 0, "Hello there", "line 1  \n\nline 2\n"},
        // A "Subject: " with nothing after it gives an empty subject.
        {"B", 0, "", "x\n"},
        // A section without a subject line: found, nothing taken.
        {"C", 0, "keep", ""},
        {"D", -1, "keep", ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.tag);
        // The "keep" seed tells an untouched subject from an emptied one: section B overwrites it
        // with nothing, while C and D leave it alone.
        char subject[4096] = "keep", body[4096] = {};
        EXPECT_EQ(KESTSysNotifyGetNotificationContent(file.c_str(), row.tag, subject, sizeof subject, body,
                                                      sizeof body),
                  row.rc);
        EXPECT_EQ(std::string(subject), row.subject);
        EXPECT_EQ(std::string(body), row.body);
    }
    // An absent tag or file logs nothing.
    char s[64] = {}, b[64] = {};
    EXPECT_EQ(KESTSysNotifyGetNotificationContent("/opt/none", "A", s, sizeof s, b, sizeof b), -1);
    // This looks at the whole syslog, so it must come before the null-file call below, which does
    // log a line.
    EXPECT_TRUE(harness::SyslogLines().empty());
    // The body is cut to its buffer.
    EXPECT_EQ(KESTSysNotifyGetNotificationContent(file.c_str(), "A", s, sizeof s, b, 8), 0);
    EXPECT_EQ(std::string(b), "line 1 ");
    EXPECT_EQ(KESTSysNotifyGetNotificationContent(nullptr, "A", s, sizeof s, b, sizeof b), -1);
    EXPECT_EQ(SyslogCount("bad parameter."), 1);
}

// Blanks, tabs, CR and LF are removed from the end in any mix, and a string of nothing else
// becomes empty. Both functions accept null and only log it.
TEST_F(NotifyTemplate, TrimTail)
{
    char a[] = "text \t\r\n \n";
    KESTMailTrimTail(a);
    EXPECT_STREQ(a, "text");
    char b[] = " \t";
    TrimTail(b);
    EXPECT_STREQ(b, "");
    KESTMailTrimTail(nullptr);
    TrimTail(nullptr);
    EXPECT_EQ(SyslogCount("KESTMailTrimTail: parameter error"), 1);
    // The count is 2 because SyslogCount matches part of a line: "KESTMailTrimTail: parameter
    // error" contains this text too, next to the line from TrimTail itself.
    EXPECT_EQ(SyslogCount("TrimTail: parameter error"), 2);
}

// A channel is allowed only if the tag's comma-separated list names it. An absent tag, an empty
// list and a null argument all give 0.
TEST_F(NotifyTemplate, FilterCheck)
{
    const std::string filter = "/usr/kest/etc/notification/notification_filter.setting";
    harness::WriteFile(filter, "DiskFull=mobile,msn\nQuiet=\n");
    struct Row {
        const char *tag, *channel;
        int allowed;
    } rows[] = {
        {"DiskFull", "mobile", 1}, {"DiskFull", "msn", 1},   {"DiskFull", "mail", 0}, {"DiskFull", "sms", 0},
        {"DiskFull", "skype", 0},  {"Absent", "mobile", 0}, {"Quiet", "mail", 0},    {nullptr, "mail", 0},
        {"DiskFull", nullptr, 0},
    };
    for (const auto &row : rows)
        EXPECT_EQ(SysNotifyFilterCheckDefault(row.tag, row.channel), row.allowed)
            << (row.tag ? row.tag : "NULL") << " " << (row.channel ? row.channel : "NULL");
    EXPECT_EQ(SysNotifyFilterCheck("DiskFull", "mobile", nullptr), 0);

    // A missing default file is made by the notification tool first.
    unlink(filter.c_str());
    // The fake writes a file that allows "mail", which the first file refused. The 1 expected next
    // therefore shows that the new file is read within the same call that had it made.
    Fake("/usr/kest/bin/notification_utils", "", "printf 'DiskFull=mail\\n' > " + filter);
    EXPECT_EQ(SysNotifyFilterCheckDefault("DiskFull", "mail"), 1);
    EXPECT_EQ(harness::FakeCalls("/usr/kest/bin/notification_utils"),
              (std::vector<std::vector<std::string>>{{"--sync_setting"}}));
    // Another missing file is not the tool's.
    EXPECT_EQ(SysNotifyFilterCheck("DiskFull", "mail", "/opt/nofilter"), 0);
    // The count is still 1, so the lookup in /opt/nofilter did not start the tool.
    EXPECT_EQ(harness::FakeCalls("/usr/kest/bin/notification_utils").size(), 1u);
}

} // namespace
