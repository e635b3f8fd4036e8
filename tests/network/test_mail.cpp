// Notification mail: the settings, the message record, and sending through the
// stub SMTP library (its record in KPLAT_DIR/smtp.calls), waiting and detached.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "kest/base64.h"
#include "kest/cipher.h"
#include "kest/err.h"
#include "kest/file_lock.h"
#include "kest/mail.h"
#include "notify_fixture.h"

using namespace notifyfix;

namespace {


// A complete set of mail settings, with changes appended (a later key line
// does not win: the first one does, so changes replace lines here).
std::string Settings(const std::vector<std::pair<std::string, std::string>> &changes = {})
{
    // A change to one of these keys replaces its value in place. The passwords are stored
    // encrypted, so the getter has to decrypt "eventpasscrypted" before a test can see "s3cret".
    std::vector<std::pair<std::string, std::string>> keys = {
        {"eventsmtp", "smtp.example.com"}, {"eventport", "587"},         {"eventauth", "YES"},
        {"eventuser", "bob"},             {"eventpasscrypted", Encrypt("s3cret")},
        {"eventusessl", "yes"},           {"eventmail1", "a@example.com"}, {"eventmail2", "b@example.com"},
        {"eventsubjectprefix", "[NAS]"},
    };
    std::string text;
    for (auto &[k, v] : keys) {
        bool drop = false;
        for (auto &[ck, cv] : changes)
            if (ck == k) {
                // "<absent>" leaves the whole line out, which is a different case from an empty
                // value: that one still writes "key=" with nothing after it.
                if (cv == "<absent>") drop = true;
                else v = cv;
            }
        if (!drop) text += k + "=" + v + "\n";
    }
    // Changes whose key does not begin with "event" are added as new lines, which is how
    // "maillang" gets in. An "event" key that is missing from the list above is dropped without
    // notice.
    for (auto &[ck, cv] : changes)
        if (ck.rfind("event", 0) != 0) text += ck + "=" + cv + "\n";
    return text;
}

std::string Decode(const std::string &b64)
{
    // Base64 text decodes to fewer bytes than it has characters, so a buffer of the input's size
    // is large enough. n goes in as that size and comes back as the decoded length.
    std::string out(b64.size(), '\0');
    size_t n = out.size();
    if (KESTEncodingBase64Decode(b64.c_str(), b64.size(), out.data(), &n) != 1) return "<bad>";
    out.resize(n);
    return out;
}

// The subject of a recorded mail, decoded from its encoded word.
std::string Subject(const std::vector<std::string> &mail)
{
    std::string word = Field(mail, "subject");
    // The opening mark takes 10 characters and the closing "?=" takes 2. The size check stops the
    // 11-character "=?UTF-8?B?=", where both marks share a "?": size() - 12 below would wrap
    // around to a huge count.
    if (word.rfind("=?UTF-8?B?", 0) != 0 || word.size() < 12 || word.substr(word.size() - 2) != "?=")
        return "<not an encoded word: " + word + ">";
    // For "=?UTF-8?B?IA==?=", 16 characters long, this takes 16 - 12 = 4 characters from position
    // 10: "IA==", which decodes to one blank.
    return Decode(word.substr(10, word.size() - 12));
}

// Each test starts with complete settings, a single template "DiskFull" and a working stub
// library, and then overwrites just the part it is about.
class Mail : public ::testing::Test {
protected:
    void SetUp() override
    {
        Base();
        // Without this file the sender name ends in "Tovrabox", which the tests of a plain send
        // rely on; SenderNameAndLanguage writes the file to change it.
        unlink(kDefaults.c_str());
        harness::WriteFile(kKestInfo, Settings());
        harness::WriteFile(kDefaultMails, "[DiskFull]\nCategory: Storage\nSubject: Disk full\n\nVolume %VOL% is "
                                          "full.\n");
        harness::InstallStubLibrary(SMTP_STUB, KPLAT_SMTP_LIBRARY);
    }
    // The tag's name includes its percent signs, exactly as it stands in the template. The caller
    // frees the table with KLIBCSzHashFree.
    static KLIBSZHASH *Tags()
    {
        KLIBSZHASH *h = KLIBCSzHashAlloc(512);
        KLIBCSzHashSetValue(&h, "%VOL%", "volume1");
        return h;
    }
};

// Reads the settings file into a record, first for values that are accepted, then for a file with
// most keys absent, and last for input that makes the whole read fail.
TEST_F(Mail, SettingsTable)
{
    struct Row {
        const char *what;
        std::vector<std::pair<std::string, std::string>> changes;
        // The port falls back to 25 when its key is absent, is 0 or is not a number. For auth and
        // ssl the case of the letters does not matter: "YES" and "yes" give 1, "no" and "No" give
        // 0.
        int port, auth, ssl;
    } rows[] = {
        {"all set", {}, 587, 1, 1},
        {"port absent, auth and ssl no", {{"eventport", "<absent>"}, {"eventauth", "no"}, {"eventusessl", "No"}}, 25,
         0, 0},
        {"port 0", {{"eventport", "0"}}, 25, 1, 1},
        {"port not a number", {{"eventport", "abc"}}, 25, 1, 1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        harness::WriteFile(kKestInfo, Settings(row.changes));
        KESTMAIL m;
        ASSERT_EQ(KESTMailGet(&m), 0);
        EXPECT_STREQ(m.szSmtp, "smtp.example.com");
        EXPECT_EQ(m.port, row.port);
        EXPECT_EQ(m.auth, row.auth);
        EXPECT_EQ(m.ssl, row.ssl);
        EXPECT_STREQ(m.szUser, "bob");
        EXPECT_STREQ(m.szPass, "s3cret");
        EXPECT_STREQ(m.szMail1, "a@example.com");
        EXPECT_STREQ(m.szMail2, "b@example.com");
        EXPECT_STREQ(m.szSubjectPrefix, "[NAS]");
        EXPECT_EQ(m.szTemplateDir, nullptr);
        ASSERT_EQ(KESTMailSetTemplateDir(&m, "/opt/t/"), 0);
        // A second call replaces the first folder; the record keeps just the last one.
        ASSERT_EQ(KESTMailSetTemplateDir(&m, "/opt/u/"), 0);
        EXPECT_STREQ(m.szTemplateDir, "/opt/u/");
        KESTMailFree(&m);
        // Freeing also sets the pointers to null, so the record holds no dangling texts
        // afterwards.
        EXPECT_EQ(m.szSmtp, nullptr);
        EXPECT_EQ(m.szTemplateDir, nullptr);
    }
    // Absent keys are empty texts.
    harness::WriteFile(kKestInfo, "eventsmtp=s\n");
    KESTMAIL m;
    ASSERT_EQ(KESTMailGet(&m), 0);
    EXPECT_STREQ(m.szUser, "");
    EXPECT_STREQ(m.szPass, "");
    EXPECT_STREQ(m.szMail2, "");
    KESTMailFree(&m);

    // Failures: the key's log, the texts freed.
    harness::WriteFile(kKestInfo, Settings({{"eventmail2", std::string(300, 'm')}}));
    // A value of 300 bytes is refused, not cut short. The server had been set in the same file, so
    // the null pointer checked next shows that a failed read hands back no partial record.
    EXPECT_EQ(KESTMailGet(&m), -1);
    EXPECT_EQ(m.szSmtp, nullptr);
    EXPECT_EQ(SyslogCount("Failed to get eventmail2 setting."), 1);
    // A missing file is an error, unlike a missing key, which the record above takes as an empty
    // text.
    unlink(kKestInfo.c_str());
    EXPECT_EQ(KESTMailGet(&m), -1);
    EXPECT_EQ(SyslogCount("Failed to get SMTP server setting."), 1);
    // A stored password that cannot be decrypted fails the read instead of passing as an empty
    // password.
    harness::WriteFile(kKestInfo, Settings({{"eventpasscrypted", "%%%"}}));
    EXPECT_EQ(KESTMailGet(&m), -1);
    EXPECT_EQ(SyslogCount("KLIBCryptSzDecrypt failed"), 1);
    EXPECT_EQ(KESTMailGet(nullptr), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    // Whatever was logged on the way, the plain password must not appear in any line.
    for (const auto &l : harness::SyslogLines()) EXPECT_EQ(l.find("s3cret"), std::string::npos) << l;
}

// The recipients of a filled record, in list order.
std::vector<std::string> To(const KESTSMTP &s)
{
    std::vector<std::string> v;
    // An entry with a null address is shown as "(none)", because a std::string cannot be built
    // from a null pointer. An empty list gives an empty vector.
    for (KESTSMTPADDR *a = s.pTo; a; a = a->pNext) v.push_back(a->szAddr ? a->szAddr : "(none)");
    return v;
}

// Frees a filled record as the library would.
void Release(KESTSMTP *s)
{
    for (KESTSMTPADDR *l : {s->pTo, s->pFrom})
        while (l) {
            // The next pointer is read before the node is freed. The loop walks copies of the two
            // list heads, so the record itself stays unchanged until it is reset at the end.
            KESTSMTPADDR *n = l->pNext;
            free(l->szName);
            free(l->szAddr);
            free(l);
            l = n;
        }
    // free accepts null, so a record filled without auth, whose user and password are null, goes
    // through here as well.
    for (char *t : {s->szServer, s->szUser, s->szPass, s->szSubject, s->szBody, s->szHeader}) free(t);
    *s = KESTSMTP{};
}

// Checks who a mail goes to and comes from for each mix of addresses, then which texts are refused
// on their way into the record.
TEST_F(Mail, FillTable)
{
    KESTMAIL m;
    ASSERT_EQ(KESTMailGet(&m), 0);
    struct Row {
        const char *what;
        const char *mail1, *mail2, *recipient;
        // Recipients in list order, where mail2 comes before mail1. An empty recipient argument
        // counts as none. In the last row mail2 is set but mail1 is not: mail2 is left out, and
        // the one entry has no address.
        std::vector<std::string> to;
        const char *from;
    } rows[] = {
        {"both addresses", "a@x", "b@x", nullptr, {"b@x", "a@x"}, "a@x"},
        {"first only", "a@x", "", "", {"a@x"}, "a@x"},
        // The recipient argument replaces both; the sender stays mail1.
        {"recipient", "a@x", "b@x", "r@x", {"r@x"}, "a@x"},
        {"recipient, no mail1", "", "b@x", "r@x", {"r@x"}, "r@x"},
        {"nothing", "", "b@x", nullptr, {"(none)"}, nullptr},
    };
    // The rows put string literals into m. The allocated texts must be back in place before
    // KESTMailFree, which would otherwise free a literal.
    char *keep1 = m.szMail1, *keep2 = m.szMail2;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        m.szMail1 = const_cast<char *>(row.mail1);
        m.szMail2 = const_cast<char *>(row.mail2);
        KESTSMTP s = {};
        ASSERT_EQ(KESTMailFillSMTPStruct(&s, &m, "box1 - Tovrabox", row.recipient), 0);
        EXPECT_EQ(To(s), row.to);
        ASSERT_NE(s.pFrom, nullptr);
        EXPECT_STREQ(s.pFrom->szName, "box1 - Tovrabox");
        if (row.from) {
            EXPECT_STREQ(s.pFrom->szAddr, row.from);
        } else {
            EXPECT_EQ(s.pFrom->szAddr, nullptr);
        }
        EXPECT_STREQ(s.szServer, "smtp.example.com");
        EXPECT_EQ(s.port, 587);
        EXPECT_STREQ(s.szUser, "bob");
        EXPECT_STREQ(s.szPass, "s3cret");
        Release(&s);
    }
    m.szMail1 = keep1;
    m.szMail2 = keep2;

    // Without auth no user or password goes in.
    m.auth = 0;
    KESTSMTP s = {};
    ASSERT_EQ(KESTMailFillSMTPStruct(&s, &m, "n", nullptr), 0);
    EXPECT_EQ(s.szUser, nullptr);
    EXPECT_EQ(s.szPass, nullptr);
    EXPECT_EQ(s.auth, 0);
    // Auth goes on again because the rows below expect the user and password to be checked, and
    // the accepted password to be copied into the record.
    m.auth = 1;
    Release(&s);

    // Texts that could add a header line or an SMTP command are refused, and the record stays zeroed.
    struct Bad {
        // Points at the field of m that the row swaps. In the last row that field holds an
        // ordinary address and the recipient argument is what gets refused.
        char **field;
        const char *value;
        const char *recipient;
        // The password is treated less strictly than the user: the byte 0x01 is refused in a user
        // but passes in a password, while a line break is refused in both.
        int rc;
    } bad[] = {
        {&m.szSmtp, "smtp\r\nx", nullptr, -1},   {&m.szUser, "bob\nMAIL FROM", nullptr, -1},
        {&m.szUser, "b\x01ob", nullptr, -1},     {&m.szPass, "pa\nss", nullptr, -1},
        {&m.szPass, "pa\x01ss", nullptr, 0},     {&m.szMail1, "a@x\r\nRCPT TO:<e@x>", nullptr, -1},
        {&m.szMail2, "b@x\nBcc: e@x", nullptr, -1}, {&m.szMail2, "b@x", "r@x\r\n", -1},
    };
    for (const auto &b : bad) {
        SCOPED_TRACE(b.value);
        char *keep = *b.field;
        *b.field = const_cast<char *>(b.value);
        KESTSMTP t = {};
        EXPECT_EQ(KESTMailFillSMTPStruct(&t, &m, "n", b.recipient), b.rc);
        *b.field = keep;
        if (b.rc != 0) {
            KESTSMTP zero = {};
            // The bytes are compared with a zeroed record, so a refusal may leave no half-filled
            // text behind; that is also why this path skips Release.
            EXPECT_EQ(memcmp(&t, &zero, sizeof t), 0);
            continue;
        }
        EXPECT_STREQ(t.szPass, "pa\x01ss");
        Release(&t);
    }
    // The sender name gets blanks for its control bytes.
    KESTSMTP t = {};
    ASSERT_EQ(KESTMailFillSMTPStruct(&t, &m, "box\r\nBcc: x", nullptr), 0);
    // Each control byte becomes one blank, so "\r\n" turns into two and the length of the name
    // stays the same.
    EXPECT_STREQ(t.pFrom->szName, "box  Bcc: x");
    KESTMAIL empty = {};
    EXPECT_EQ(KESTMailFillSMTPStruct(&t, &empty, "n", nullptr), -1);
    EXPECT_EQ(SyslogCount("SMTP server can't be empty."), 1);
    EXPECT_EQ(KESTMailFillSMTPStruct(nullptr, &m, "n", nullptr), -1);
    Release(&t);
    KESTMailFree(&m);
}

// Follows one mail from template and settings to the values the library receives, including their
// order.
TEST_F(Mail, SendsThroughTheLibrary)
{
    KLIBSZHASH *h = Tags();
    // The null recipient and null settings record make the send use the settings file. The mail
    // must be on record when the call returns, as it is read right after without waiting.
    KESTMailSendMessage("DiskFull", &h, nullptr, nullptr, 1);
    KLIBCSzHashFree(h);
    auto mails = SmtpMails();
    ASSERT_EQ(mails.size(), 1u);
    const auto &m = mails[0];
    // The subject entry is compared with itself here and so matches whatever it holds, unless it
    // is absent; its text is checked separately below. The record writes a line break as a
    // backslash and an "n".
    EXPECT_EQ(m, (std::vector<std::string>{
                     "server=smtp.example.com", "port=587", "auth=1", "user=bob", "password=s3cret", "ssl=1",
                     "to=b@example.com", "to=a@example.com", "from_name=box1 - Tovrabox", "from=a@example.com",
                     Field(m, "subject") == "<absent>" ? "" : "subject=" + Field(m, "subject"),
                     "body=Volume volume1 is full.\\n",
                     "header=Content-Type: text/plain; charset=utf-8\\nContent-Transfer-Encoding: 8bit\\n",
                     "reserved=zero"}));
    // The prefix, then the template's subject with its leading blank.
    EXPECT_EQ(Subject(m), "[NAS] Disk full");
    // No "maillang": the log, and the "enu" templates.
    EXPECT_EQ(SyslogCount("Failed to get maillang, use enu instead. kesterr=[0x"), 1);
    EXPECT_FALSE(TempLeft());
}

TEST_F(Mail, SubjectPrefixLimit)
{
    // The template's subject keeps the blank after "Subject:"; a prefix is
    // at most 255 bytes (its setting's buffer).
    for (size_t total : {511u, 512u}) {
        SCOPED_TRACE(total);
        // Each round starts with an empty record, so a count of one mail means this round's mail.
        unlink(kSmtpCalls.c_str());
        std::string subject(300, 's');
        // The 1 is the blank kept in front of the subject. For 511 the prefix gets 511 - 300 - 1 =
        // 210 bytes, for 512 it gets 211.
        std::string prefix(total - subject.size() - 1, 'p');
        harness::WriteFile(kKestInfo, Settings({{"eventsubjectprefix", prefix}}));
        harness::WriteFile(kDefaultMails, "[T]\nSubject: " + subject + "\nbody\n");
        KESTMailSendMessage("T", nullptr, nullptr, nullptr, 1);
        auto mails = SmtpMails();
        ASSERT_EQ(mails.size(), 1u);
        // One byte over the limit drops the prefix as a whole; the subject is still sent, uncut,
        // with its leading blank.
        EXPECT_EQ(Subject(mails[0]), total == 511 ? prefix + " " + subject : " " + subject);
        EXPECT_EQ(SyslogCount("subject with prefix is too long (>511 char)."), total == 511 ? 0 : 1);
    }
    // A subject that fills its 511 bytes goes out whole in its encoded word.
    unlink(kSmtpCalls.c_str());
    harness::WriteFile(kKestInfo, Settings({{"eventsubjectprefix", ""}}));
    // 510 letters and the leading blank make exactly 511 bytes, with an empty prefix adding
    // nothing.
    harness::WriteFile(kDefaultMails, "[T]\nSubject: " + std::string(510, 'x') + "\nbody\n");
    KESTMailSendMessage("T", nullptr, nullptr, nullptr, 1);
    ASSERT_EQ(SmtpMails().size(), 1u);
    EXPECT_EQ(Subject(SmtpMails()[0]), " " + std::string(510, 'x'));
}

TEST_F(Mail, SenderNameAndLanguage)
{
    harness::WriteFile(kDefaults, "mailfrom=Acme\n");
    harness::WriteFile(kKestInfo, Settings({{"maillang", "ger"}}));
    harness::WriteFile("/usr/kest/kestman/webman/texts/ger/mails", "[DiskFull]\nSubject: Voll\nText\n");
    KESTMailSendMessage("DiskFull", nullptr, nullptr, nullptr, 1);
    // A language that is no language is not used.
    harness::WriteFile(kKestInfo, Settings({{"maillang", "../x"}}));
    // The explicit recipient replaces both addresses from the settings, and the text comes from
    // the default templates again.
    KESTMailSendMessage("DiskFull", nullptr, "r@example.com", nullptr, 1);
    auto mails = SmtpMails();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(Field(mails[0], "from_name"), "box1 - Acme");
    EXPECT_EQ(Subject(mails[0]), "[NAS] Voll");
    EXPECT_EQ(Subject(mails[1]), "[NAS] Disk full");
    EXPECT_EQ(Field(mails[1], "to"), "r@example.com");
    // Only the second send logs this, since "ger" in the first was accepted.
    EXPECT_EQ(SyslogCount("Failed to get maillang, use enu instead."), 1);
}

TEST_F(Mail, CallbackWritesTheEventLog)
{
    // Makes the stub report this text through the callback. The same text must come out as the
    // first argument of the event and in the parentheses of the syslog line, while the stub still
    // records the mail.
    harness::WriteFile(kSmtpCtl, "callback=Authentication failed\n");
    KESTMailSendMessage("DiskFull", nullptr, nullptr, nullptr, 1);
    EXPECT_EQ(SmtpMails().size(), 1u);
    auto log = SystemLog();
    ASSERT_EQ(log.recs.size(), 1u);
    EXPECT_EQ(log.recs[0].event, 0x11100800u);
    EXPECT_EQ(log.recs[0].level, 3u);
    EXPECT_EQ(log.recs[0].args[0], "Authentication failed");
    EXPECT_EQ(SyslogCount("Failed to send email. (Authentication failed)"), 1);
}

// Breaks one step of the sending per row; in each case no mail may reach the library and no
// temporary file may stay.
TEST_F(Mail, NothingSentTable)
{
    struct Row {
        const char *what;
        std::string library;  // "" for none
        std::string ctl, settings, log;
        const char *tag;
    } rows[] = {
        {"no library", "", "", Settings(), "dlopen failed.", "DiskFull"},
        {"no SzBase64Encode", SMTP_STUB_NO_BASE64, "", Settings(), "dlsym failed.", "DiskFull"},
        {"base64 fails", SMTP_STUB, "base64=fail\n", Settings(), "Failed to do base64 encode on subject.",
         "DiskFull"},
        {"no such tag", SMTP_STUB, "", Settings(), "Failed to get mail content.", "Nope"},
        {"no settings", SMTP_STUB, "", "", "Failed to get mail setting.", "DiskFull"},
        // An empty first address ends the sending silently.
        {"mail1 empty", SMTP_STUB, "", Settings({{"eventmail1", ""}}), "", "DiskFull"},
        {"server empty", SMTP_STUB, "", Settings({{"eventsmtp", ""}}), "", "DiskFull"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        unlink(KPLAT_SMTP_LIBRARY);
        if (!row.library.empty()) harness::InstallStubLibrary(row.library, KPLAT_SMTP_LIBRARY);
        // Written for every row, also when empty, so that "base64=fail" does not carry over into
        // the rows after it.
        harness::WriteFile(kSmtpCtl, row.ctl);
        if (row.settings.empty()) unlink(kKestInfo.c_str());
        else harness::WriteFile(kKestInfo, row.settings);
        // The rows without an expected log need this count. Settings() has no "maillang", so such
        // a send adds exactly one line, the language notice, and must add nothing else.
        size_t before = harness::SyslogLines().size();
        KESTMailSendMessage(row.tag, nullptr, nullptr, nullptr, 1);
        EXPECT_TRUE(SmtpMails().empty());
        if (!row.log.empty()) {
            EXPECT_GE(SyslogCount(row.log), 1) << row.log;
        } else {
            // Only the language notice.
            EXPECT_EQ(harness::SyslogLines().size(), before + 1);
        }
        EXPECT_FALSE(TempLeft());
    }
    // A null tag and an empty one are both accepted as calls and send nothing.
    KESTMailSendMessage(nullptr, nullptr, nullptr, nullptr, 1);
    KESTMailSendMessage("", nullptr, nullptr, nullptr, 1);
    EXPECT_TRUE(SmtpMails().empty());
}

TEST_F(Mail, AddressWithLineBreakSendsNothing)
{
    KESTMAIL m;
    ASSERT_EQ(KESTMailGet(&m), 0);
    char *keep = m.szMail2;
    // The settings file itself is valid, so the refusal can come only from the record passed in,
    // which shows that a given record is used instead of the file.
    m.szMail2 = const_cast<char *>("b@x\r\nRCPT TO:<e@x>");
    KESTMailSendMessage("DiskFull", nullptr, nullptr, &m, 1);
    // The allocated text returns before the record is freed, as the value set above is a literal.
    m.szMail2 = keep;
    KESTMailFree(&m);
    EXPECT_TRUE(SmtpMails().empty());
    EXPECT_EQ(SyslogCount("Failed to fill SMTP struct."), 1);
}

// Tag values may not add lines to the mail, nor have tags inside them replaced in turn.
TEST_F(Mail, HostileTagValues)
{
    harness::WriteFile(kDefaultMails, "[T]\nCategory: c\nSubject: Share %SHARE% changed\nBy %USER%.\n");
    KLIBSZHASH *h = KLIBCSzHashAlloc(512);
    KLIBCSzHashSetValue(&h, "%SHARE%", "a\r\nSubject: x");
    // The "%DATE%" inside this value must arrive as it is, and its line break becomes one blank.
    // The "\\n" expected at the end of the body is the template's own.
    KLIBCSzHashSetValue(&h, "%USER%", "%DATE%\nBcc: y");
    KESTMailSendMessage("T", &h, nullptr, nullptr, 1);
    KLIBCSzHashFree(h);
    auto mails = SmtpMails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(Subject(mails[0]), "[NAS] Share a  Subject: x changed");
    EXPECT_EQ(Field(mails[0], "body"), "By %DATE% Bcc: y.\\n");
    for (const auto &line : mails[0]) {
        // Body and header hold line breaks of their own; in every other recorded field one would
        // come from a tag value.
        if (line.rfind("body=", 0) == 0 || line.rfind("header=", 0) == 0) continue;
        EXPECT_EQ(line.find("\\r"), std::string::npos) << line;
        EXPECT_EQ(line.find("\\n"), std::string::npos) << line;
    }
}

// The call must return while the child is still busy, and the child must finish on its own after
// the caller has moved on.
TEST_F(Mail, DetachedChild)
{
    // The caller holds the kestinfo lock while it sends.
    ASSERT_EQ(KLIBCFileLock(2054, 5), 0);
    // The stub waits in the library until /tmp/go exists, which keeps the child alive for the
    // checks below; the test creates that file further down.
    harness::WriteFile(kSmtpCtl, "hold=/tmp/go\n");
    auto start = std::chrono::steady_clock::now();
    KESTMailSendMessageWithoutBlock("DiskFull", nullptr, nullptr, nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(SmtpMails().empty());
    KLIBCFileUnlock(2048);

    // The child, held by the library, has no lock file open.
    std::string pid;
    // The child starts on its own schedule, so its pid file is polled: up to 1000 times 10 ms,
    // about 10 seconds.
    for (int i = 0; i < 1000 && (pid = harness::ReadFile(KPLAT_DIR "/smtp.pid")).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(pid.empty());
    std::string fds = "/proc/" + pid + "/fd";
    DIR *d = opendir(fds.c_str());
    ASSERT_NE(d, nullptr);
    while (dirent *e = readdir(d)) {
        // readlink adds no terminating zero, so the buffer is zeroed and its last byte is kept out
        // of the size passed. "." and ".." are not links, fail the call and are skipped.
        char target[PATH_MAX] = {};
        if (readlink((fds + "/" + e->d_name).c_str(), target, sizeof target - 1) > 0) {
            EXPECT_EQ(std::string(target).find("/tmp/lock/"), std::string::npos) << target;
        }
    }
    closedir(d);

    // Lets the child go on. Nobody waits for it to exit, so the mail is polled for in the same way
    // as the pid.
    harness::WriteFile("/tmp/go", "");
    std::vector<std::vector<std::string>> mails;
    for (int i = 0; i < 1000 && (mails = SmtpMails()).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(Subject(mails[0]), "[NAS] Disk full");
}

TEST_F(Mail, TemporaryFilesInTmp)
{
    // Links planted at the old fixed names are never written through.
    harness::WriteFile("/etc/victim", "keep\n");
    // The names end in this process's id, and both links lead to a file whose content would show a
    // write through them.
    for (const char *name : {"/tmp/tempmail.", "/tmp/tempSMS."})
        ASSERT_EQ(symlink("/etc/victim", (name + std::to_string(getpid())).c_str()), 0);
    KESTMailSendMessage("DiskFull", nullptr, nullptr, nullptr, 1);
    EXPECT_EQ(SmtpMails().size(), 1u);
    EXPECT_EQ(harness::ReadFile("/etc/victim"), "keep\n");
    // The planted links are removed before the check, so that anything TempLeft finds was left by
    // the send.
    for (const char *name : {"/tmp/tempmail.", "/tmp/tempSMS."})
        unlink((name + std::to_string(getpid())).c_str());
    EXPECT_FALSE(TempLeft());
}

} // namespace
