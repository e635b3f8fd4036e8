// The notification writers killed at each of their file changes (as by a
// power cut of the sending process), then run once more: the temporaries that
// hold a secret (the filled mail and SMS texts with a password tag, the push
// service's reply headers with a cookie) are gone after that next run, and no
// file under /tmp holds the secret any more.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "harness.h"
#include "kest/mail.h"
#include "kest/pushservice.h"
#include "kest/sms.h"
#include "kill_point.h"
#include "notify_fixture.h"

using namespace notifyfix;

namespace {

const std::string kSecret = "Pa55-Tag-Secret";

// The entries of /tmp whose name begins with the prefix, and the files there
// that hold the secret.
std::vector<std::string> Left(const std::string &prefix)
{
    std::vector<std::string> out;
    for (const auto &e : std::filesystem::directory_iterator("/tmp")) {
        const std::string name = e.path().filename();
        if (name.rfind(prefix, 0) == 0)
            out.push_back(e.path());
        else if (e.is_regular_file() && !e.is_symlink() && harness::ReadFile(e.path()).find(kSecret) != std::string::npos)
            out.push_back(e.path().string() + " (holds the secret)");
    }
    return out;
}

KLIBSZHASH *SecretHash()
{
    KLIBSZHASH *h = KLIBCSzHashAlloc(512);
    KLIBCSzHashSetValue(&h, "%PASS%", kSecret.c_str());
    return h;
}

int ReadMail()
{
    KLIBSZHASH *h = SecretHash();
    char subject[512], body[4096];
    const int r = KESTMailReadByTagAndConvert("enu", "T", subject, sizeof subject, body, sizeof body, &h, nullptr);
    KLIBCSzHashFree(h);
    return r == 0 && std::string(body).find(kSecret) != std::string::npos ? 0 : 1;
}

int ReadSms()
{
    KLIBSZHASH *h = SecretHash();
    char text[1024];
    const int r = KESTSmsReadByTagAndConvert("enu", "T", "+", text, sizeof text, &h, nullptr);
    KLIBCSzHashFree(h);
    return r == 0 && std::string(text).find(kSecret) != std::string::npos ? 0 : 1;
}

int PostRequest()
{
    char reply[64] = {};
    return KESTSendKnsRequest("ev.php", nullptr, reply, sizeof reply) == 0 ? 0 : 1;
}

struct Writer {
    const char *what;
    const char *prefix;  // of what it makes in /tmp
    std::function<void()> fixture;
    int (*run)();
};

void Templates()
{
    Base();
    harness::WriteFile(kDefaultMails, "[T]\nSubject: Account %PASS%\nYour password is %PASS%.\n");
}

// The reply headers carry the session's cookie.
void Curl()
{
    Base();
    harness::WriteFile(kDefaults, "pushservice_server_1=https://127.0.0.1:1/a/\n"
                                  "pushservice_server_2=https://127.0.0.1:2/b/\n");
    harness::FakeAnswer a;
    a.out = "ok\n";
    a.script = "hdr=; for a in \"$@\"; do [ \"$prev\" = -D ] && hdr=$a; prev=$a; done\n"
               "printf 'HTTP/1.1 200 OK\\r\\nSet-Cookie: sid=" + kSecret + "\\r\\n\\r\\n' > \"$hdr\"";
    harness::InstallFake("/usr/kest/bin/curl", a);
}

}  // namespace

// KEST_KILL_POINTS=<n> sets how many points each writer tries (8 by default,
// spread over its file changes); KEST_KILL_POINTS=all tries every one.
TEST(NotifyKills, NoSecretLeftAfterTheNextRun)
{
    if (!harness::TracerKnowsCalls()) GTEST_SKIP() << "the writers cannot be traced here";
    const Writer writers[] = {
        {"mail text", "tempmail", Templates, ReadMail},
        {"SMS text", "tempSMS", Templates, ReadSms},
        {"push reply headers", "pushservice_header", Curl, PostRequest},
    };
    for (const Writer &w : writers)
        harness::KilledThenRunAgain(w.what, w.fixture, w.run, [&] { return Left(w.prefix); }, 8);
}
