// Push notifications (registration, the event's fields and JSON content, the
// sending interval) and the system notification dispatcher, against a fake
// curl, a fake wget, the stub SMTP library and a fake desktop-notice tool.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "kest/cipher.h"
#include "kest/file.h"
#include "kest/tvbtoken.h"
#include "kest/file_lock.h"
#include "kest/mail.h"
#include "kest/pushservice.h"
#include "kest/sms.h"
#include "kest/sysnotify.h"
#include "notify_fixture.h"

using namespace notifyfix;

namespace {

const std::string kCurl = "/usr/kest/bin/curl";
// Both server entries are set to this one endpoint, so a script that fails is posted twice to the
// same URL.
const std::string kEp = "https://127.0.0.1:1/k/";
const std::string kNotice = "/usr/kest/bin/kestzemnotify";

// curl answers per script (a status of 500 for a script not listed).
void FakeCurl(const std::map<std::string, std::string> &bodies)
{
    std::string answers;
    // A line break ends an answer, so a body must carry its own as the two characters backslash
    // and n, which the fake turns back when printing.
    for (const auto &[script, body] : bodies) answers += kEp + script + "\tHTTP/1.1 200 OK\t" + body + "\n";
    // The fallback makes an unexpected script fail visibly: it gets a 500 instead of an empty
    // header file.
    notifyfix::FakeCurl(answers, "[ -n \"$status\" ] || status='HTTP/1.1 500 No'\n"
                                 "[ -n \"$hdr\" ] && printf '%s\\r\\n\\r\\n' \"$status\" > \"$hdr\"");
}

// Turns '+' into a space and "%2B" into '+'. The characters after a '%' must be hex digits, as
// stoi throws when the first of them is not. A '%' with fewer than two characters behind it is
// copied unchanged.
std::string FormDecode(const std::string &s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size()) {
            out += char(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The fields of a form body, decoded.
std::map<std::string, std::string> FormFields(const std::string &body)
{
    // A repeated name keeps its last value. A field smuggled in through a value would therefore
    // replace the real one or add an entry, and the map comparisons in the tests would show it.
    std::map<std::string, std::string> fields;
    for (size_t pos = 0; pos < body.size();) {
        size_t amp = body.find('&', pos);
        std::string pair = body.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
        size_t eq = pair.find('=');
        // Splits at the first '=', so later ones stay in the value. Names are taken as they are;
        // only values are decoded.
        fields[pair.substr(0, eq)] = FormDecode(pair.substr(eq + 1));
        if (amp == std::string::npos) break;
        pos = amp + 1;
    }
    return fields;
}

// One curl call: the script it posted to and its form fields, decoded.
struct Post {
    std::string script;
    std::map<std::string, std::string> fields;
};
// The URL is the last argument of a call, and cutting off the endpoint leaves the script name.
// This works only while the configured servers equal kEp; a test with other servers has to read
// its requests elsewhere.
std::vector<Post> Posts()
{
    std::vector<std::string> stdins;
    auto calls = harness::FakeCalls(kCurl, &stdins);
    std::vector<Post> posts;
    for (size_t i = 0; i < calls.size(); ++i) posts.push_back({calls[i].back().substr(kEp.size()), FormFields(stdins[i])});
    return posts;
}

// Tells a missing key from one with an empty value: the first reads "<absent>", the second "".
// IntervalTable relies on this difference.
std::string Key(const std::string &key)
{
    char v[64] = {};
    return KLIBCFileGetKeyValue("/etc/kestinfo.conf", key.c_str(), v, sizeof v, 0) > 0 ? v : "<absent>";
}

class PushNotify : public ::testing::Test {
protected:
    // The starting state is a device that has never registered: the settings hold no pushservice
    // keys, so the first notification has to post register.php before event.php. Tests that need a
    // registered device rewrite the settings with the flag set.
    void SetUp() override
    {
        Base();
        harness::WriteFile(kDefaults, "pushservice_server_1=" + kEp + "\npushservice_server_2=" + kEp + "\n");
        harness::WriteFile("/etc.defaults/VERSION", "buildnumber=\"12345\"\n");
        harness::WriteFile(kKestInfo, "unique=\"ZX400\"\nmaillang=\"enu\"\n");
        harness::WriteFile(KPLAT_DIR "/kernel/kest_serial", "SER0000001\n");
        FakeCurl({{"register.php", "{\"success\":true}\\n"},
                  {"im.php", "{\"success\":true}\\n"},
                  {"event.php", "{\"interval\":30}\\n"}});
    }
    // The caller frees the hash. The percent signs around the name are dropped when it becomes a
    // JSON key.
    static KLIBSZHASH *Host()
    {
        KLIBSZHASH *h = KLIBCSzHashAlloc(512);
        KLIBCSzHashSetValue(&h, "%HOSTNAME%", "box1");
        return h;
    }
};

// Follows one device through two notifications. The first registers and posts, then stores the
// flag, the time and the interval; the second finds the flag and posts the event alone.
TEST_F(PushNotify, RegistersThenPosts)
{
    KLIBSZHASH *h = Host();
    KESTPushserviceSendNotificationForToken("system", "DiskFull", nullptr, "mobile", &h, nullptr, 1);
    auto posts = Posts();
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].script, "register.php");
    char token[33] = {};
    ASSERT_EQ(KESTTvbtokenGenerateToken("SER0000001", token, sizeof token), 0);
    // Comparing the whole map also rules out additional fields. The token is the one generated
    // from the serial written in SetUp.
    EXPECT_EQ(posts[0].fields, (std::map<std::string, std::string>{{"action", "tvb_info"},
                                                                    {"model", "ZX400"},
                                                                    {"tvb_version", "12345"},
                                                                    {"tvb_token", token},
                                                                    {"tvb_sn", "SER0000001"}}));
    EXPECT_EQ(posts[1].script, "event.php");
    // The event name and language come first, then the tag.
    EXPECT_EQ(posts[1].fields["event_content"], "{\"key\":\"DiskFull\",\"lan\":\"enu\",\"HOSTNAME\":\"box1\"}");
    EXPECT_EQ(posts[1].fields["target_filter"], "mobile");
    EXPECT_EQ(posts[1].fields["event_category"], "system");
    EXPECT_EQ(posts[1].fields["tvb_token"], token);
    EXPECT_EQ(posts[1].fields["tvb_version"], "12345");
    EXPECT_EQ(posts[1].fields["local_time"], "2023-11-14 22:13:20 +0000");
    EXPECT_EQ(Key("pushservice_tvb_info_updated"), "yes");
    // The stored time is what the next notification measures its wait from, and the interval
    // beside it comes from the reply to event.php.
    EXPECT_EQ(Key("pushservice_last_sending_time"), std::to_string(kNow));
    EXPECT_EQ(Key("pushservice_sending_interval"), "30");

    // Registered: the next event posts alone (after the interval's sleeps).
    Fake(kCurl, "");
    // register.php is left out on purpose: a second registration would be answered with a 500 and
    // show up as further posts, breaking the count of one.
    FakeCurl({{"event.php", "{\"interval\":30}\\n"}});
    KESTPushserviceSendNotificationForToken("system", "DiskFull", nullptr, "mobile", &h, nullptr, 1);
    ASSERT_EQ(Posts().size(), 1u);
    KLIBCSzHashFree(h);
}

TEST_F(PushNotify, RegistrationTable)
{
    // The settings text is added to a base without flags, the scripts are listed in the order they
    // must be posted, and the flag is the registration key's value afterwards.
    struct Row {
        const char *what;
        // An empty registerReply stands for success; only the "no success" row supplies its own.
        // There the flag is stored as "no" and the event is not sent. A msn channel with neither
        // an account nor its updated flag stops the notification before the first post, even
        // though mobile is listed too.
        std::string kestinfo, channels, registerReply;
        std::vector<std::string> scripts;
        std::string flag;
    } rows[] = {
        {"flag yes", "pushservice_tvb_info_updated=yes\n", "mobile", "", {"event.php"}, "yes"},
        {"flag no", "pushservice_tvb_info_updated=no\n", "mobile", "", {"register.php", "event.php"}, "yes"},
        {"flag absent", "", "mobile", "", {"register.php", "event.php"}, "yes"},
        {"no success", "", "mobile", "{\"success\":false}", {"register.php"}, "no"},
        {"msn without an account", "pushservice_tvb_info_updated=yes\n", "mobile,msn", "", {}, "yes"},
        {"msn account", "pushservice_tvb_info_updated=yes\npushservice_msn_account=me@msn\n", ",msn", "",
         {"im.php", "event.php"}, "yes"},
        {"msn registered", "pushservice_tvb_info_updated=yes\npushservice_msn_account_updated=yes\n", ",msn", "",
         {"event.php"}, "yes"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        harness::WriteFile(kKestInfo, "unique=ZX400\nmaillang=enu\n" + row.kestinfo);
        Fake(kCurl, "");
        FakeCurl({{"register.php", row.registerReply.empty() ? "{\"success\":true}" : row.registerReply},
                  {"im.php", "{\"success\":true}"},
                  {"event.php", "{}"}});
        KLIBSZHASH *h = Host();
        KESTPushserviceSendNotificationForToken("system", "T", nullptr, row.channels.c_str(), &h, nullptr, 1);
        KLIBCSzHashFree(h);
        auto posts = Posts();
        std::vector<std::string> scripts;
        for (const auto &p : posts) scripts.push_back(p.script);
        EXPECT_EQ(scripts, row.scripts);
        EXPECT_EQ(Key("pushservice_tvb_info_updated"), row.flag);
        for (const auto &p : posts) {
            if (p.script == "event.php") {
                // The channel list is passed on unchanged, with the leading comma of ",msn" kept.
                EXPECT_EQ(p.fields.at("target_filter"), row.channels);
            }
            if (p.script == "im.php") {
                EXPECT_EQ(p.fields.at("action"), "update_msn_account");
                EXPECT_EQ(p.fields.at("account"), "me@msn");
                EXPECT_EQ(p.fields.at("bot_name"), "true");
            }
        }
    }
}

TEST_F(PushNotify, FormBytesInAValueStayInItsField)
{
    // An account holding the form's separators adds no field and changes none.
    const std::string account = "me&tvb_token=forged&action=cancel_msn_account+x%41=y";
    // The flag is already set, so register.php is skipped and the account update is the first
    // post.
    harness::WriteFile(kKestInfo, "unique=ZX400\nmaillang=enu\npushservice_tvb_info_updated=yes\n"
                                  "pushservice_msn_account=\"" + account + "\"\n");
    KLIBSZHASH *h = KLIBCSzHashAlloc(512);
    KLIBCSzHashSetValue(&h, "%V%", "a&b=c+d%25");
    KESTPushserviceSendNotificationForToken("sys&x=y", "T", nullptr, ",msn", &h, nullptr, 1);
    KLIBCSzHashFree(h);
    char token[33] = {};
    ASSERT_EQ(KESTTvbtokenGenerateToken("SER0000001", token, sizeof token), 0);
    auto posts = Posts();
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].script, "im.php");
    // Sent raw, the account would end at "me" and the rest would split into fields of its own,
    // with "forged" competing for tvb_token. Five fields with the true token show that the
    // separators were encoded.
    EXPECT_EQ(posts[0].fields, (std::map<std::string, std::string>{{"action", "update_msn_account"},
                                                                    {"bot_name", "true"},
                                                                    {"event_category", "sys&x=y"},
                                                                    {"account", account},
                                                                    {"tvb_token", token}}));
    EXPECT_EQ(posts[1].script, "event.php");
    // The same six fields as for harmless values: content, filter, category, token, version and
    // time.
    EXPECT_EQ(posts[1].fields.size(), 6u);
    EXPECT_EQ(posts[1].fields["event_category"], "sys&x=y");
    // One decoding gives back "%25" as it was set, so on the wire it was "%2525". A value that
    // looks encoded already is encoded once more, not passed through.
    EXPECT_EQ(posts[1].fields["event_content"], "{\"key\":\"T\",\"lan\":\"enu\",\"V\":\"a&b=c+d%25\"}");
}

TEST_F(PushNotify, ContentTable)
{
    // All three flags are set, so the rows post event.php alone and posts[0] is the event.
    harness::WriteFile(kKestInfo, "pushservice_tvb_info_updated=yes\nmaillang=ger\npushservice_msn_account_updated=yes\n"
                                  "pushservice_skype_account_updated=yes\n");
    // A template file holding a section for the event changes the content: its subject goes out as
    // raw_data, and the event name and language are left out.
    harness::WriteFile("/opt/mails", "[T]\nCategory: c\nSubject: Disk \"full\"\nbody\n");
    KLIBSZHASH *extra = KLIBCSzHashAlloc(512);
    KLIBCSzHashSetValue(&extra, "vol", "1");
    struct Row {
        const char *what;
        const char *tmpl;
        // One tag per row, so the expected text does not depend on the order in which a hash lists
        // several keys.
        std::vector<std::pair<std::string, std::string>> tags;
        bool extra;
        std::string content;
    } rows[] = {
        {"default", nullptr, {{"%HOSTNAME%", "box1"}}, false, "{\"key\":\"T\",\"lan\":\"ger\",\"HOSTNAME\":\"box1\"}"},
        {"customised", "/opt/mails", {{"%HOSTNAME%", "box1"}}, false,
         "{\"raw_data\":\"Disk \\\"full\\\"\",\"HOSTNAME\":\"box1\"}"},
        {"extra hash", nullptr, {{"%IP%", "1.2.3.4"}}, true,
         "{\"key\":\"T\",\"lan\":\"ger\",\"IP\":\"1.2.3.4\",\"extra_data\":{\"vol\":\"1\"}}"},
        {"key without %", nullptr, {{"plain", "v"}}, false, "{\"key\":\"T\",\"lan\":\"ger\",\"plain\":\"v\"}"},
        // Hostile values arrive as JSON with the exact values.
        {"hostile", nullptr, {{"%V%", "a\"b\\c\nd\x01&+%\xC3\xA9"}}, false,
         "{\"key\":\"T\",\"lan\":\"ger\",\"V\":\"a\\\"b\\\\c\\u000ad\\u0001&+%\xC3\xA9\"}"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        Fake(kCurl, "");
        FakeCurl({{"event.php", "{}"}});
        KLIBSZHASH *h = KLIBCSzHashAlloc(512);
        for (const auto &[k, v] : row.tags) KLIBCSzHashSetValue(&h, k.c_str(), v.c_str());
        // The extra hash is shared by the rows and freed after the loop. It becomes a nested
        // extra_data object, so its keys cannot collide with the tags.
        KESTPushserviceSendNotificationForToken("system", "T", row.tmpl, "mobile", &h, row.extra ? &extra : nullptr, 1);
        KLIBCSzHashFree(h);
        auto posts = Posts();
        ASSERT_EQ(posts.size(), 1u);
        EXPECT_EQ(posts[0].fields["event_content"], row.content);
    }
    KLIBCSzHashFree(extra);
    // Plain values: the body is exactly what the shell form sent.
    std::vector<std::string> stdins;
    Fake(kCurl, "");
    FakeCurl({{"event.php", "{}"}});
    KLIBSZHASH *h = Host();
    KESTPushserviceSendNotificationForToken("system", "T", nullptr, ",msn,skype", &h, nullptr, 1);
    KLIBCSzHashFree(h);
    // Read raw, because Posts() decodes and would hide needless escaping. Quotes, braces, colons
    // and commas must go out as plain bytes.
    harness::FakeCalls(kCurl, &stdins);
    ASSERT_EQ(stdins.size(), 1u);
    EXPECT_NE(stdins[0].find("event_content={\"key\":\"T\",\"lan\":\"ger\",\"HOSTNAME\":\"box1\"}"), std::string::npos);
    EXPECT_NE(stdins[0].find("target_filter=,msn,skype"), std::string::npos);
}

TEST_F(PushNotify, LocalTimeEastAndWest)
{
    harness::WriteFile(kKestInfo, "pushservice_tvb_info_updated=yes\nmaillang=enu\n");
    // POSIX zone strings count westward, so "XST-8" lies eight hours east: 22:13:20 becomes
    // 06:13:20 the next day. "YST5" lies five hours west and gives 17:13:20. The plus sign must be
    // sent as %2B, since a form decoder would turn a bare one into a space; the minus needs no
    // escape.
    for (auto [tz, want] : {std::pair{"XST-8", "2023-11-15 06:13:20 %2B0800"}, {"YST5", "2023-11-14 17:13:20 -0500"}}) {
        setenv("TZ", tz, 1);
        Fake(kCurl, "");
        FakeCurl({{"event.php", "{}"}});
        KLIBSZHASH *h = Host();
        KESTPushserviceSendNotificationForToken("system", "T", nullptr, "mobile", &h, nullptr, 1);
        KLIBCSzHashFree(h);
        std::vector<std::string> stdins;
        harness::FakeCalls(kCurl, &stdins);
        ASSERT_EQ(stdins.size(), 1u);
        EXPECT_NE(stdins[0].find(std::string("local_time=") + want), std::string::npos) << stdins[0];
    }
}

// Counts the recorded one-second sleeps, so twenty matches stand for a wait of twenty seconds. No
// record at all gives 0.
int Sleeps()
{
    std::string s = harness::ReadFile(KPLAT_DIR "/sleeps");
    int n = 0;
    for (size_t pos = 0; (pos = s.find("s 1\n", pos)) != std::string::npos; pos += 4) ++n;
    return n;
}

TEST_F(PushNotify, IntervalTable)
{
    // The wait is the interval less the time since the last post: 30 - 10 = 20 sleeps. A last time
    // that lies in the future would give far more than the interval, so the wait stops at 30. A
    // reply number may have spaces around it, as " 5 " is stored as "5"; one followed by other
    // text is stored as an empty value.
    struct Row {
        const char *what;
        long last;
        std::string interval, reply, stored;
        int sleeps;
    } rows[] = {
        {"30 s, 10 s ago", kNow - 10, "30", "{\"interval\":30}", "30", 20},
        {"a day ahead", kNow + 86400, "30", "{\"interval\": 5 }\n", "5", 30},
        {"no colon", kNow - 100, "0", "ok", "", 0},
        {"not only digits", kNow - 100, "", "{\"a\":30 x=1}", "", 0},
        {"letters", kNow - 100, "", "{\"a\":abc}", "", 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        // The record of sleeps grows from call to call and has to start anew for each row.
        unlink(KPLAT_DIR "/sleeps");
        harness::WriteFile(kKestInfo, "pushservice_tvb_info_updated=yes\nmaillang=enu\npushservice_last_sending_time=" +
                                          std::to_string(row.last) + "\npushservice_sending_interval=" + row.interval +
                                          "\n");
        Fake(kCurl, "");
        std::string body;
        // A real line break would cut the answer line short, so it is written as an escape here
        // and comes back when the fake prints the body.
        for (char c : row.reply) body += c == '\n' ? std::string("\\n") : std::string(1, c);
        FakeCurl({{"event.php", body}});
        KLIBSZHASH *h = Host();
        KESTPushserviceSendNotificationForToken("system", "T", nullptr, "mobile", &h, nullptr, 1);
        KLIBCSzHashFree(h);
        EXPECT_EQ(Sleeps(), row.sleeps);
        EXPECT_EQ(Key("pushservice_sending_interval"), row.stored);
        // Nothing the reply held became a key of its own.
        EXPECT_EQ(Key("x"), "<absent>");
    }
    // A failed post leaves the keys untouched.
    harness::WriteFile(kKestInfo, "pushservice_tvb_info_updated=yes\nmaillang=enu\npushservice_sending_interval=7\n");
    Fake(kCurl, "");
    // With no script listed both tries get a 500. The old interval must survive and no sending
    // time may appear, so the keys are written only after a post that worked.
    FakeCurl({});
    KLIBSZHASH *h = Host();
    KESTPushserviceSendNotificationForToken("system", "T", nullptr, "mobile", &h, nullptr, 1);
    EXPECT_EQ(Key("pushservice_sending_interval"), "7");
    EXPECT_EQ(Key("pushservice_last_sending_time"), "<absent>");
    EXPECT_GE(SyslogCount("KESTSendKnsRequest failed."), 1);

    // kestinfo held elsewhere: the log, and nothing written.
    FakeCurl({{"event.php", "{\"interval\":9}"}});
    {
        // The lock has to be held before the notification starts, which Held() confirms; otherwise
        // the keys would be written normally and the checks below would test nothing. The block
        // ends the holder's life before the keys are read back.
        ChildHold holder([] {
            KLIBCFileLockCloseAll();
            return KLIBCFileLock(2054, 0) == 0;
        });
        ASSERT_TRUE(holder.Held());
        KESTPushserviceSendNotificationForToken("system", "T", nullptr, "mobile", &h, nullptr, 1);
    }
    EXPECT_EQ(Key("pushservice_sending_interval"), "7");
    EXPECT_GE(SyslogCount("KLIBCFileSetKeyValue failed."), 1);
    KLIBCSzHashFree(h);

    // The rows above may have logged the same prefix already, so only the increase counts.
    int before = SyslogCount("GetSendingInterval(");
    // The preset text shows the difference between the two failures: without a colon the buffer is
    // left alone, while a value that is not purely digits sets it to an empty string.
    char out[8] = "keep";
    GetSendingInterval("no colon", out, sizeof out);
    EXPECT_STREQ(out, "keep");
    EXPECT_EQ(SyslogCount("GetSendingInterval("), before + 1);
    // A line break inside the value: no key can be smuggled in.
    GetSendingInterval("{\"a\":30\nx=1}", out, sizeof out);
    EXPECT_STREQ(out, "");
}

// The real curl against a TLS stub playing register.php and event.php.
TEST_F(PushNotify, RealCurlRegistersAndPosts)
{
    if (harness::kEmulated) GTEST_SKIP() << "the host's curl cannot be started from an emulated test";
    harness::TrustTestCa();
    // The fake set up by the fixture has to go, as symlink does not replace an existing file.
    unlink(kCurl.c_str());
    ASSERT_EQ(symlink("/usr/bin/curl", kCurl.c_str()), 0);
    // The answers are given in order, the first to register.php and the second to event.php. One
    // stub is enough because both server entries point at it.
    harness::HttpStub stub({{200, "{\"success\":true}\n"}, {200, "{\"interval\":12}\n"}}, "leaf");
    std::string ep = "https://127.0.0.1:" + std::to_string(stub.Port()) + "/kns/";
    harness::WriteFile(kDefaults, "pushservice_server_1=" + ep + "\npushservice_server_2=" + ep + "\n");
    KLIBSZHASH *h = KLIBCSzHashAlloc(512);
    KLIBCSzHashSetValue(&h, "%CLIENT_IP%", "10.0.0.9");
    // Holds bytes that matter to the form encoding and quotes that matter to JSON, so both layers
    // are exercised through the real curl.
    KLIBCSzHashSetValue(&h, "%NOTE%", "a&b+c%d \"q\"");
    KESTPushserviceSendNotificationForToken("system", "AutoBlockAdd", nullptr, "mobile", &h, nullptr, 1);
    KLIBCSzHashFree(h);
    auto reqs = stub.Requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].line, "POST /kns/register.php HTTP/1.1");
    EXPECT_EQ(FormFields(reqs[0].body).at("tvb_sn"), "SER0000001");
    EXPECT_EQ(reqs[1].line, "POST /kns/event.php HTTP/1.1");
    auto event = FormFields(reqs[1].body);
    EXPECT_EQ(event.at("event_content"),
              "{\"key\":\"AutoBlockAdd\",\"lan\":\"enu\",\"CLIENT_IP\":\"10.0.0.9\",\"NOTE\":\"a&b+c%d \\\"q\\\"\"}");
    EXPECT_EQ(event.at("target_filter"), "mobile");
    EXPECT_EQ(Key("pushservice_tvb_info_updated"), "yes");
    // The 12 comes from the second answer, so the reply was read back through the real curl and
    // stored.
    EXPECT_EQ(Key("pushservice_sending_interval"), "12");
}

} // namespace
