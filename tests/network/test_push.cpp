// Push-service requests (curl with the fields on stdin, the status from its
// header file, the second endpoint after a failure) and the device token.
#include <gtest/gtest.h>

#include <cstring>
#include <dirent.h>
#include <openssl/evp.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "kest/err.h"
#include "kest/pushservice.h"
#include "kest/tvbtoken.h"
#include "notify_fixture.h"

using namespace notifyfix;

namespace {

// The recorded calls are looked up by this path. RealCurlOverTls puts a link to the host's curl in
// the same place, so nothing it runs goes through the fake.
const std::string kCurl = "/usr/kest/bin/curl";
// The two endpoints differ in port and path, so the URL of a call tells which one was tried. Both
// end in a slash because the script name is appended as it stands.
const std::string kEp1 = "https://127.0.0.1:1/a/";
const std::string kEp2 = "https://127.0.0.1:2/b/";

// A fake curl: for its URL (the last argument) it takes "<url>\t<status
// line>\t<body>" from KPLAT_DIR/curl.answers (printf %b escapes), writes the
// status line to its -D file, notes that file's mode, and prints the body.
void FakeCurl(const std::string &answers)
{
    // The qualifier is needed: inside this namespace the plain name finds the one-argument
    // function and hides the fixture's. In the script the sleep comes first, so a URL containing
    // "slow" also gets its status late. The mode is noted before the status is written, and an
    // empty status leaves the header file as the caller made it.
    notifyfix::FakeCurl(answers, "case $url in *slow*) sleep 0.5;; esac\n"
                                 "if [ -n \"$hdr\" ]; then stat -c %a \"$hdr\" >> " KPLAT_DIR "/curl.modes;"
                                 " [ -n \"$status\" ] && printf '%b\\r\\nX: y\\r\\n\\r\\n' \"$status\" > \"$hdr\"; fi");
}

// An empty argument leaves its key out of the file altogether, which is how the rows with a
// missing endpoint are made. A later call replaces both entries, so pass both each time.
void Endpoints(const std::string &one, const std::string &two)
{
    std::string text;
    if (!one.empty()) text += "pushservice_server_1=" + one + "\n";
    if (!two.empty()) text += "pushservice_server_2=" + two + "\n";
    harness::WriteFile(kDefaults, text);
}

// Compares only the start of the name, since the part after it differs between requests. If /tmp
// cannot be opened the result is false, the same as when no file is found.
bool HeaderFilesLeft()
{
    DIR *d = opendir("/tmp");
    bool left = false;
    while (dirent *e = d ? readdir(d) : nullptr) left = left || std::string(e->d_name).rfind("pushservice_header", 0) == 0;
    if (d) closedir(d);
    return left;
}

class Push : public ::testing::Test {
protected:
    void SetUp() override
    {
        Base();
        Endpoints(kEp1, kEp2);
    }
};

// One scripted exchange and what must come of it: the return code, the reply line, how many times
// curl ran and which log texts appeared.
struct TransportRow {
    const char *what;
    std::string answers;
    int rc;
    // Left empty, the reply buffer is not compared at all; the "no output" row uses this.
    std::string reply;
    int calls;
    // Substrings, each of which must occur in some line logged during the row. Other lines are
    // allowed.
    std::vector<std::string> logs;
};

TEST_F(Push, TransportTable)
{
    // Bytes a shell would have altered, and the field separator itself.
    const std::string hostile = "a\"b$c`d\\e&f g";
    // In the first row endpoint 2 prints two blank lines, "ok line" and "second", and the reply is
    // "ok line\n": leading blank lines are skipped, one line is kept with its line break, and the
    // rest is dropped. "both failing" shows that the last endpoint's line is still handed over
    // with -1. "no output" shows that a 200 with nothing but blank lines counts as a failure and
    // moves on to endpoint 2.
    const TransportRow rows[] = {
        {"500 then 200",
         kEp1 + "ev.php\tHTTP/1.1 500 Error\tbusy\\n\n" + kEp2 + "ev.php\tHTTP/1.1 200 OK\t\\n\\nok line\\nsecond\\n\n", 0,
         "ok line\n", 2, {"Send KNS request to " + kEp1 + " failed, try " + kEp2}},
        {"both failing",
         kEp1 + "ev.php\tHTTP/1.1 500 Error\tx\\n\n" + kEp2 + "ev.php\tHTTP/1.1 404 Not Found\ty\\n\n", -1, "y\n", 2,
         {"failed, try", "Send KNS request to " + kEp2 + " failed"}},
        {"first answers", kEp1 + "ev.php\tHTTP/1.1 200 OK\tdone\n", 0, "done", 1, {}},
        {"no output", kEp1 + "ev.php\tHTTP/1.1 200 OK\t\n" + kEp2 + "ev.php\tHTTP/1.1 200 OK\t\\n\\n\n", -1, "", 2,
         {"fgets failed."}},
        {"status without a second word", kEp1 + "ev.php\tHTTP/1.1\tok\\n\n" + kEp2 + "ev.php\tHTTP/1.1 \tok\\n\n", -1,
         "ok\n", 2, {"get_curl_status(pushservice_get_curl_status:"}},
        // An interim response before the final one.
        {"100 then 200", kEp1 + "ev.php\tHTTP/1.1 100 Continue\\r\\n\\r\\nHTTP/1.1 200 OK\tfine\\n\n", 0, "fine\n", 1,
         {}},
    };
    // The rows share one syslog and one record of calls, which keep growing, so each row measures
    // its own share from the sizes taken before the request.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        FakeCurl(row.answers);
        KLIBSZHASH *h = KLIBCSzHashAlloc(512);
        KLIBCSzHashSetValue(&h, "msg", hostile.c_str());
        KLIBCSzHashSetValue(&h, "token", "0123abcd");
        char reply[64] = {};
        size_t logsBefore = harness::SyslogLines().size();
        size_t callsBefore = harness::FakeCalls(kCurl).size();
        EXPECT_EQ(KESTSendKnsRequest("ev.php", h, reply, sizeof reply), row.rc);
        if (!row.reply.empty()) {
            EXPECT_EQ(std::string(reply), row.reply);
        }
        std::vector<std::string> stdins;
        auto calls = harness::FakeCalls(kCurl, &stdins);
        // Calls and stdins are cut by the same amount, so that stdins[i] still belongs to
        // calls[i].
        calls.erase(calls.begin(), calls.begin() + long(callsBefore));
        stdins.erase(stdins.begin(), stdins.begin() + long(callsBefore));
        // Fatal on a mismatch, because the loop below picks the expected endpoint by the call's
        // index.
        ASSERT_EQ(int(calls.size()), row.calls);
        // The body: the fields in enumeration order, "key=value" joined by '&',
        // the bytes a form decoder changes or splits at encoded.
        auto form = [](std::string v) {
            // '%' has to be first: were '&' replaced before it, "%26" would turn into "%2526". The
            // search resumes three bytes on, past the inserted escape; otherwise the '%' of "%25"
            // would be found again without end.
            for (auto [from, to] : {std::pair{"%", "%25"}, {"&", "%26"}, {"+", "%2B"}, {"=", "%3D"}})
                for (size_t at = v.find(from); at != std::string::npos; at = v.find(from, at + 3)) v.replace(at, 1, to);
            return v;
        };
        KLIBSZLIST *keys = KLIBCSzListAlloc(512);
        // The expected order is read from the same hash that was sent, so the test does not depend
        // on how the hash arranges its keys.
        KLIBCSzHashEnumKey(h, &keys);
        std::string body;
        for (int i = 0; i < keys->nItem; ++i)
            body += (i ? "&" : "") + form(keys->items[i]) + "=" + form(KLIBCSzHashGetValue(h, keys->items[i]));
        // A literal check beside the computed body, so that a slip in the helper above cannot go
        // unnoticed. Of the hostile bytes only '&' changes; the quote, dollar, backtick, backslash
        // and space go out raw.
        EXPECT_NE(body.find("msg=a\"b$c`d\\e%26f g"), std::string::npos) << body;
        KLIBCSzListFree(keys);
        for (size_t i = 0; i < calls.size(); ++i) {
            // The exact count keeps field values off the command line, where other processes could
            // read them, and would also expose an added option such as one that turns certificate
            // checks off.
            ASSERT_EQ(calls[i].size(), 5u);
            EXPECT_EQ(calls[i][0], "--data-binary");
            EXPECT_EQ(calls[i][1], "@-");
            EXPECT_EQ(calls[i][2], "-D");
            EXPECT_EQ(calls[i][3].rfind("/tmp/pushservice_header.", 0), 0u) << calls[i][3];
            // The second call goes to endpoint 2 with the same script and, as the next line
            // checks, the same body: a retry repeats the whole request.
            EXPECT_EQ(calls[i][4], (i == 0 ? kEp1 : kEp2) + "ev.php");
            EXPECT_EQ(stdins[i], body);
        }
        std::vector<std::string> lines = harness::SyslogLines();
        std::vector<std::string> fresh(lines.begin() + long(logsBefore), lines.end());
        for (const auto &want : row.logs) {
            bool found = false;
            for (const auto &l : fresh) found = found || l.find(want) != std::string::npos;
            EXPECT_TRUE(found) << want;
        }
        // The token's value must stay out of the log, also in the rows where the request fails and
        // the failure is logged.
        for (const auto &l : fresh) EXPECT_EQ(l.find("0123abcd"), std::string::npos) << l;
        KLIBCSzHashFree(h);
        // Checked after every row, so the header file has to be removed on the failing paths as
        // well.
        EXPECT_FALSE(HeaderFilesLeft());
    }
    // Every header file was the request's own, 0600.
    std::string modes = harness::ReadFile(KPLAT_DIR "/curl.modes");
    // With an empty record the loop below would run zero times and prove nothing.
    EXPECT_FALSE(modes.empty());
    // Each entry is four bytes, "600" and a line break. The step past the last line break lands on
    // the size of the text and ends the loop.
    for (size_t pos = 0; pos < modes.size(); pos = modes.find('\n', pos) + 1) EXPECT_EQ(modes.substr(pos, 4), "600\n");
}

// One good request comes first and leaves one recorded call. The refusals after it must not add
// another, which the count at the end confirms.
TEST_F(Push, RefusedBeforeAnyCall)
{
    FakeCurl(kEp1 + "ev.php\tHTTP/1.1 200 OK\tok\\n\n");
    char reply[64];
    // No hash: a GET, without the data option.
    EXPECT_EQ(KESTSendKnsRequest("ev.php", nullptr, reply, sizeof reply), 0);
    auto calls = harness::FakeCalls(kCurl);
    ASSERT_EQ(calls.size(), 1u);
    // Three arguments remain: -D, the header file and the URL.
    EXPECT_EQ(calls[0].size(), 3u);
    EXPECT_EQ(calls[0][0], "-D");

    // An empty hash is not the same as none: nullptr sends a GET, while a hash without fields is
    // refused. A null script name is refused too, with a different error code.
    KLIBSZHASH *empty = KLIBCSzHashAlloc(512);
    EXPECT_EQ(KESTSendKnsRequest("ev.php", empty, reply, sizeof reply), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_CHILD_FAILED);
    EXPECT_EQ(KESTSendKnsRequest(nullptr, empty, reply, sizeof reply), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    KLIBCSzHashFree(empty);

    // An endpoint whose scheme is not https is treated like a missing one and gives the same
    // message. Rows two and four have a usable endpoint 1 and are still refused, so both entries
    // are checked before curl is started.
    struct Row {
        std::string one, two, log;
    } rows[] = {
        {"", kEp2, "Cant get pushservice_server_1 in /etc.defaults/kestinfo.conf"},
        {kEp1, "", "Cant get pushservice_server_2 in /etc.defaults/kestinfo.conf"},
        {"file:///x", kEp2, "Cant get pushservice_server_1 in /etc.defaults/kestinfo.conf"},
        {kEp1, "ftp://h/", "Cant get pushservice_server_2 in /etc.defaults/kestinfo.conf"},
    };
    for (const auto &row : rows) {
        Endpoints(row.one, row.two);
        EXPECT_EQ(KESTSendKnsRequest("ev.php", nullptr, reply, sizeof reply), -1);
        // At least one, not exactly one: two rows expect the same text and the log is not cleared
        // between them.
        EXPECT_GE(SyslogCount(row.log), 1) << row.log;
    }
    EXPECT_EQ(harness::FakeCalls(kCurl).size(), 1u);
}

// The half-second delay lets the two requests overlap. The slow one must still report its own 200
// and the fast one its own failure on both endpoints, which holds only if neither reads the
// other's header file.
TEST_F(Push, TwoRequestsAtOnceKeepTheirStatus)
{
    FakeCurl(kEp1 + "slow.php\tHTTP/1.1 200 OK\tslow\\n\n" + kEp1 + "fast.php\tHTTP/1.1 500 Error\tfast\\n\n" + kEp2 +
             "fast.php\tHTTP/1.1 500 Error\tfast\\n\n");
    pid_t slow = fork();
    if (slow == 0) {
        char reply[64];
        // A failed expectation in the child would not reach the parent, so the result travels as
        // the exit code. _exit skips the exit handlers and stdio buffers copied from the parent.
        _exit(KESTSendKnsRequest("slow.php", nullptr, reply, sizeof reply) == 0 ? 0 : 1);
    }
    pid_t fast = fork();
    if (fast == 0) {
        char reply[64];
        _exit(KESTSendKnsRequest("fast.php", nullptr, reply, sizeof reply) == -1 ? 0 : 1);
    }
    // Starting at -1 keeps a waitpid that fails from looking like a clean exit, since the checks
    // below want 0. Death by a signal also gives a value other than 0.
    int s1 = -1, s2 = -1;
    waitpid(slow, &s1, 0);
    waitpid(fast, &s2, 0);
    EXPECT_EQ(s1, 0);
    EXPECT_EQ(s2, 0);
}

TEST_F(Push, RealCurlOverTls)
{
    if (harness::kEmulated) GTEST_SKIP() << "the host's curl cannot be started from an emulated test";
    harness::TrustTestCa();
    harness::WriteFile(kCurl, "");
    // symlink fails if the path already exists, so the file has to go first.
    unlink(kCurl.c_str());
    ASSERT_EQ(symlink("/usr/bin/curl", kCurl.c_str()), 0);
    // Endpoint 1 answers 500 and endpoint 2 200, through the real -D file.
    {
        harness::HttpStub one({{500, "busy\n"}}, "leaf");
        // The blank line before "registered" must be skipped with the real curl too, just as in
        // the first row of TransportTable.
        harness::HttpStub two({{200, "\nregistered\n"}}, "leaf");
        Endpoints("https://127.0.0.1:" + std::to_string(one.Port()) + "/kns/",
                  "https://127.0.0.1:" + std::to_string(two.Port()) + "/kns/");
        KLIBSZHASH *h = KLIBCSzHashAlloc(512);
        // None of these bytes is one the form encoding replaces, so the body arrives exactly as
        // written, with the space still a space.
        KLIBCSzHashSetValue(&h, "raw", "a\"b$c`d\\e f");
        char reply[64] = {};
        EXPECT_EQ(KESTSendKnsRequest("register.php", h, reply, sizeof reply), 0);
        EXPECT_STREQ(reply, "registered\n");
        auto r1 = one.Requests(), r2 = two.Requests();
        ASSERT_EQ(r1.size(), 1u);
        ASSERT_EQ(r2.size(), 1u);
        EXPECT_EQ(r2[0].line, "POST /kns/register.php HTTP/1.1");
        EXPECT_EQ(r2[0].body, "raw=a\"b$c`d\\e f");
        KLIBCSzHashFree(h);
    }
    // A self-signed endpoint 1 gets no request body; endpoint 2 answers.
    {
        harness::HttpStub one({{200, "never\n"}}, "self");
        harness::HttpStub two({{200, "ok\n"}}, "leaf");
        Endpoints("https://127.0.0.1:" + std::to_string(one.Port()) + "/",
                  "https://127.0.0.1:" + std::to_string(two.Port()) + "/");
        KLIBSZHASH *h = KLIBCSzHashAlloc(512);
        KLIBCSzHashSetValue(&h, "token", "secret");
        char reply[64] = {};
        EXPECT_EQ(KESTSendKnsRequest("event.php", h, reply, sizeof reply), 0);
        EXPECT_STREQ(reply, "ok\n");
        // curl gives up during the TLS handshake when the certificate leads to no trusted CA,
        // before any HTTP is sent. The token therefore reaches endpoint 2 alone.
        EXPECT_TRUE(one.Requests().empty());
        ASSERT_EQ(two.Requests().size(), 1u);
        EXPECT_EQ(two.Requests()[0].body, "token=secret");
        KLIBCSzHashFree(h);
    }
    // A body large enough for curl to ask "Expect: 100-continue".
    {
        harness::HttpStub one({{200, "big\n"}}, "leaf");
        // No stub stands behind endpoint 2 here, so the success has to come from endpoint 1. An
        // interim 100 in the header file must not be taken for the final status.
        Endpoints("https://127.0.0.1:" + std::to_string(one.Port()) + "/", kEp2);
        KLIBSZHASH *h = KLIBCSzHashAlloc(4096);
        std::string big(100000, 'v');
        KLIBCSzHashSetValue(&h, "data", big.c_str());
        char reply[64] = {};
        EXPECT_EQ(KESTSendKnsRequest("event.php", h, reply, sizeof reply), 0);
        ASSERT_EQ(one.Requests().size(), 1u);
        EXPECT_EQ(one.Requests()[0].body, "data=" + big);
        KLIBCSzHashFree(h);
    }
}

// The token chain, written apart from the library.
std::string Md5Hex(const std::string &s)
{
    unsigned char md[16];
    unsigned int n = 0;
    EVP_Digest(s.data(), s.size(), md, &n, EVP_md5(), nullptr);
    // Sixteen bytes give 32 digits plus the terminator. The last snprintf starts at offset 30 and
    // puts its terminator in hex[32].
    char hex[33];
    for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02x", md[i]);
    return hex;
}
// The first hex digit of the whole serial's MD5 sets the number of rounds, from 1 for '0' to 16
// for 'f'. "ABC123" has a digest beginning with 'b', so it takes 1 + 11 = 12 rounds. Each round
// hashes the current value followed by its own MD5 in hex.
std::string Chain(const std::string &serial, int *rounds)
{
    std::string d = Md5Hex(serial);
    *rounds = 1 + std::stoi(d.substr(0, 1), nullptr, 16);
    // Only the first 32 characters feed the rounds, though the round count comes from the full
    // serial. A shorter serial is used whole.
    std::string b = serial.substr(0, 32);
    for (int i = 0; i < *rounds; ++i) b = Md5Hex(b + Md5Hex(b));
    return b;
}

TEST_F(Push, TokenKnownAnswers)
{
    // Computed once with the openssl command.
    struct Row {
        // The 36-character serial goes past the 32-character cut, and the empty one shows that a
        // serial without characters still yields a token.
        std::string serial, token;
    } rows[] = {
        {"ABC123", "47923663789fed36813441bda28b178d"},
        {"0123456789abcdefghijklmnopqrstuvwxyz", "98791f541fd20d56a2d3d95ffb1a77bd"},
        {"", "231780665afb092bb852e3589bdc1ae1"},
    };
    for (const auto &row : rows) {
        char token[33] = {};
        ASSERT_EQ(KESTTvbtokenGenerateToken(row.serial.c_str(), token, sizeof token), 0);
        EXPECT_EQ(std::string(token), row.token) << row.serial;
    }
    // Serials whose digest begins with '0' (one round) and 'f' (sixteen).
    for (char first : {'0', 'f'}) {
        // Tries "S0", "S1" and so on until a digest starts with the wanted digit, so the lowest
        // and highest round counts are both reached without fixed serials.
        std::string serial;
        for (int i = 0; serial.empty(); ++i)
            if (Md5Hex("S" + std::to_string(i))[0] == first) serial = "S" + std::to_string(i);
        int rounds = 0;
        std::string want = Chain(serial, &rounds);
        EXPECT_EQ(rounds, first == '0' ? 1 : 16);
        char token[33] = {};
        ASSERT_EQ(KESTTvbtokenGenerateToken(serial.c_str(), token, sizeof token), 0);
        EXPECT_EQ(std::string(token), want);
    }
    char md[33];
    ASSERT_EQ(GetMd5String("ABC123", md, sizeof md), 0);
    EXPECT_STREQ(md, "bbf2dead374654cbb32a917afd236656");
    EXPECT_EQ(GetMd5String(nullptr, md, sizeof md), -1);
    EXPECT_EQ(SyslogCount("Invalid input."), 1);
    // Null is an error, unlike the empty serial above, which gets a token.
    EXPECT_EQ(KESTTvbtokenGenerateToken(nullptr, md, sizeof md), -1);
    EXPECT_EQ(SyslogCount("Parameter error"), 1);
}

TEST_F(Push, TokenSerials)
{
    const std::string custom = KPLAT_DIR "/kernel/kest_custom_serial", factory = KPLAT_DIR "/kernel/kest_serial";
    // The custom serial wins unless it is missing or empty. It is cut to 31 characters, the
    // factory one to 10: "FACT0000012345" becomes "FACT000001". The line break at the end belongs
    // to neither.
    struct Row {
        const char *what;
        const char *custom, *factory;  // nullptr: the entry is missing
        std::string serial;
    } rows[] = {
        {"custom", "CUST0001\n", "FACT000001\n", "CUST0001"},
        {"empty custom", "", "FACT000001\n", "FACT000001"},
        {"no custom", nullptr, "FACT0000012345\n", "FACT000001"},
        {"31 characters", "0123456789012345678901234567890123456789", "F", "0123456789012345678901234567890"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        // Both entries are removed first, so that a nullptr in the row means missing and not left
        // over from the row before.
        unlink(custom.c_str());
        unlink(factory.c_str());
        if (row.custom) harness::WriteFile(custom, row.custom);
        if (row.factory) harness::WriteFile(factory, row.factory);
        char serial[64] = {}, token[33] = {};
        ASSERT_EQ(KESTTvbtokenGetToken(serial, sizeof serial, token, sizeof token), 0);
        EXPECT_EQ(std::string(serial), row.serial);
        int rounds = 0;
        EXPECT_EQ(std::string(token), Chain(row.serial, &rounds));
        // The serial is cut to its buffer.
        char small[5] = {};
        // Five bytes hold four characters and the terminator, and the shorter copy is still a
        // success.
        ASSERT_EQ(KESTTvbtokenGetToken(small, sizeof small, token, sizeof token), 0);
        EXPECT_EQ(std::string(small), row.serial.substr(0, 4));
    }
    unlink(custom.c_str());
    unlink(factory.c_str());
    char serial[64] = {}, token[33] = {};
    // With neither entry there is no serial to fall back on, and the call fails instead of making
    // a token from nothing.
    EXPECT_EQ(KESTTvbtokenGetToken(serial, sizeof serial, token, sizeof token), -1);
    EXPECT_EQ(SyslogCount("Failed to get serial number from flash. [0x0A00 tvbtoken_get_token:"), 1);
}

} // namespace
