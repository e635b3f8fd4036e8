// The password steps: every stored password is checked by deciphering it
// back to its plain text, and no plain or stored secret may reach the log.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "backup_unit.h"
#include "harness.h"
#include "kest/file.h"
#include "kest/updt.h"
#include "kest/updt_crypt.h"
#include "step_twice.h"

namespace {

using namespace bkpunit;
using steptwice::Change;
using steptwice::StepTwice;
using steptwice::Twice;

// Keys in this file have no section and are read with a null section name; those in kSms are under
// [kestsms].
const char kInfo[] = "/etc/kestinfo.conf";
const char kSms[] = "/usr/kest/etc/kestsms.conf";

// A null content means the file must not exist. The unlink is needed because an earlier case may
// have left the file behind; if there is none, its failure does not matter.
void Put(const char *path, const std::string *content)
{
    if (content != nullptr)
        harness::WriteFile(path, *content);
    else
        unlink(path);
}

// Adds the shared list of fixture secrets to the expected change, so each step run this way is
// also checked for secrets in the log.
Twice NoLeak(Change c = Change::kChanges) { return Twice().Expect(c).Secrets(Secrets()); }

} // namespace

// The fixtures have what they are made for.
TEST(CryptSteps, Fixtures)
{
    // A zero byte inside the cipher text would end a C string early, so these passwords show
    // whether a step carries the length along with the bytes.
    for (const std::string *p : {&NetPass(), &EventPass(), &SmsPass()})
        EXPECT_TRUE(ZeroInside(Cipher(*p))) << *p;
    // These are written raw into unquoted key=value lines, so their cipher text must not hold
    // bytes that would break the line.
    for (const std::string *p : {&LdapPass(), &PrintPass(), &MountPass1(), &MountPass2()})
        EXPECT_TRUE(LineSafe(Cipher(*p))) << *p;
    // A final zero byte would make the current form look like the older one, and the tests that
    // expect these values to stay as they are would then depend on that case.
    for (const std::string *p : {&S3Pass(), &DbPass()})
        EXPECT_TRUE(NoZeroAtEnd(Cipher(*p))) << *p;
}

TEST(CryptSteps, PassCode)
{
    // The limit counts decoded bytes, not base64 characters: 768 bytes arrive as 1024 characters
    // and pass, 769 are refused. The expected plain text of the 768 bytes is Cipher of those same
    // bytes, as the cipher undoes itself.
    struct Case {
        const char *name;
        std::string in;
        int result;
        std::string plain;  // of the result
    } cases[] = {
        {"cipher text with a zero byte inside", Current(NetPass()), 0, NetPass()},
        {"768 decoded bytes", B64(std::string(768, 'k')), 0, Cipher(std::string(768, 'k'))},
        {"769 decoded bytes refused", B64(std::string(769, 'k')), -1, ""},
        {"no base64", "plain text!", -1, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as null so that the failing cases can prove the function left it untouched.
        char *out = nullptr;
        EXPECT_EQ(c.result, UpdateEncryptPassCode(c.in.c_str(), int(c.in.size()), &out));
        if (c.result == 0) {
            // Stops here on null, since the comparison below would read through the pointer.
            ASSERT_NE(nullptr, out);
            EXPECT_EQ(c.in, out);  // with the landed cipher the current form is the older one
            EXPECT_EQ(c.plain, PlainOf(out));
        } else {
            EXPECT_EQ(nullptr, out);
        }
        // The caller owns the result. After a refused input the pointer is still null, which free
        // accepts, so both branches can share this call.
        free(out);
    }
    // Null input together with a null output pointer must be refused, not dereferenced.
    EXPECT_EQ(-1, UpdateEncryptPassCode(nullptr, 0, nullptr));
    EXPECT_TRUE(harness::SyslogContains("Decode Old pass code [***] fail!!!"));
    EXPECT_TRUE(harness::SyslogContains("lenDecodePass is not enough!!"));
    EXPECT_TRUE(harness::SyslogContains("UpdateEncryptPassCode, err: 0"));
    // The decode failure is logged with [***] in place of the input; this makes sure no other line
    // carries the rejected text either.
    for (const auto &line : harness::SyslogLines())
        EXPECT_EQ(std::string::npos, line.find("plain text!")) << line;
}

TEST(CryptSteps, NetBkp)
{
    MakeEth0();
    // The three sections are a good password, no password and one that is not base64. The bad one
    // must neither stop the others nor be altered, and the step still returns 0.
    const std::string netConf = "[task1]\n\tbkp_ip=\"nas2\"\n\tserver_pass2=\"" + Current(NetPass()) +
                                "\"\n\tbkp_folders=\"/a\"\n[nopass]\n\tbkp_ip=\"nas3\"\n[broken]\n\tserver_pass2=\"!!\"\n";
    const std::string s3Conf = "[s3]\n\taccesskey=\"AK\"\n\tsecretkey=\"" + Current(S3Pass()) + "\"\n";
    const std::string mysql = "password=\"" + Current(DbPass()) + "\"\n";
    const std::string rsyncCode = B64(kRsyncPass + std::string(1, '\0'));
    const std::string oneLine = "admin:rsync|" + rsyncCode;  // no final line feed
    const std::string twoLines = "admin:rsync|" + rsyncCode + "\nbob:rsync|YWJjZA==\n";
    // A null secrets pointer stands for a missing file, and the expected text is then empty
    // because ReadFile gives an empty string for it.
    struct Case {
        const char *name;
        const std::string *secrets;
        std::string secretsAfter;
    } cases[] = {
        {"one line without a line feed", &oneLine, oneLine},
        {"two lines", &twoLines, twoLines},
        {"no secrets file", nullptr, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // kEither leaves open whether the files change at all; the comparisons below pin down the
        // values that matter.
        StepTwice(
            [&] {
                harness::WriteFile("/etc/kestnetbkp.conf", netConf, 0600);
                harness::WriteFile("/etc/kestnetbkps3.conf", s3Conf, 0600);
                harness::WriteFile("/etc/mysql.pass", mysql, 0600);
                Put("/etc/rsyncd.secrets", c.secrets);
            },
            UpdateNetBkp, {0, 0}, NoLeak(Change::kEither));
        EXPECT_EQ(NetPass(), PlainOf(Value("/etc/kestnetbkp.conf", "task1", "server_pass2")));
        EXPECT_EQ("<absent>", Value("/etc/kestnetbkp.conf", "nopass", "server_pass2"));
        EXPECT_EQ("!!", Value("/etc/kestnetbkp.conf", "broken", "server_pass2"));
        EXPECT_EQ(S3Pass(), PlainOf(Value("/etc/kestnetbkps3.conf", "s3", "secretkey")));
        EXPECT_EQ(mysql, harness::ReadFile("/etc/mysql.pass"));
        EXPECT_EQ(c.secretsAfter, harness::ReadFile("/etc/rsyncd.secrets"));
    }
    // This message belongs to the case without a secrets file, which is logged but does not make
    // the step fail.
    EXPECT_TRUE(harness::SyslogContains("Open rsyncd.secrets Fail!!! "));
    EXPECT_TRUE(harness::SyslogContains("UpdateNetbkpConf, err: 0"));
    EXPECT_TRUE(harness::SyslogContains("UpdateS3NetbkpConf, err: 0"));
    EXPECT_TRUE(harness::SyslogContains("UpdateMySQLPass, err=0"));

    // A line without its separators is left as it is.
    harness::WriteFile("/etc/rsyncd.secrets", "no separators\n");
    // Called directly on the configuration files the last case left. The malformed line is
    // reported in the log, yet the result stays 0.
    EXPECT_EQ(0, UpdateNetBkp());
    EXPECT_EQ("no separators\n", harness::ReadFile("/etc/rsyncd.secrets"));
    EXPECT_TRUE(harness::SyslogContains("/etc/rsyncd.secrets format error! "));
}

TEST(CryptSteps, MySQLPass)
{
    const std::string empty = "password=\"\"\n";
    const std::string other = "user=\"root\"\n";
    const std::string current = "password=\"" + Current(DbPass()) + "\"\n";
    // No case may change the file, so the log line is what shows which path was taken. A file
    // without the key ends with the same message as a current password.
    struct Case {
        const char *name;
        const std::string *file;
        const char *log;
    } cases[] = {
        {"current", &current, "UpdateMySQLPass, err=0"},
        {"no file", nullptr, "Not found /etc/mysql.pass"},
        {"no key", &other, "UpdateMySQLPass, err=0"},
        {"empty", &empty, "Get empty pass word!!"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        StepTwice([&] { Put("/etc/mysql.pass", c.file); }, UpdateMySQLPass, {0, 0}, NoLeak(Change::kNoChange));
        EXPECT_EQ(c.file != nullptr ? *c.file : "", harness::ReadFile("/etc/mysql.pass"));
        EXPECT_TRUE(harness::SyslogContains(c.log));
    }
}

// Raw older values become the current form once; a rerun leaves them.
TEST(CryptSteps, ConfPasswords)
{
    const char kLdap[] = "/usr/kest/etc/private/ldapbrowser.conf";
    const char kPrinter[] = "/usr/kest/etc/printer.conf";
    const char kMount[] = "/usr/kest/etc/mount.conf";
    // The value of binddn itself contains an equals sign, so a rewrite that splits at the last one
    // would damage it.
    const std::string ldap = "[root]\nbindpw=" + RawOld(LdapPass()) + "\nbinddn=cn=admin\n";
    // Has the right key in the wrong section, which must leave the file exactly as it was.
    const std::string printerOther = "[Other]\ngoogle pass=x\n";
    const std::string printer = "[Google Cloud Print]\ngoogle pass=" + RawOld(PrintPass()) + "\n";
    // The middle section has no password, so the step must go on past it to reach m3.
    const std::string mount = "[m1]\npassword=" + RawOld(MountPass1()) + "\n[m2]\nuser=u\n[m3]\npassword=" +
                              RawOld(MountPass2()) + "\n";
    const std::string mountCurrent = "[m1]\npassword=" + Current(MountPass1()) + "\n";
    struct Case {
        const char *name;
        const std::string *ldap, *printer, *mount;
        Change change;
    } cases[] = {
        {"all three older", &ldap, &printer, &mount, Change::kChanges},
        {"printer section missing: the mounts still converted", nullptr, &printerOther, &mount, Change::kChanges},
        {"already current", nullptr, nullptr, &mountCurrent, Change::kNoChange},
        {"no files", nullptr, nullptr, nullptr, Change::kNoChange},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // One call handles all three files, so a case also shows that a missing file or section
        // does not keep the later files from being converted.
        StepTwice(
            [&] {
                Put(kLdap, c.ldap);
                Put(kPrinter, c.printer);
                Put(kMount, c.mount);
            },
            UpdateCryptConfPasswords, {0, 0}, NoLeak(c.change));
        if (c.ldap != nullptr) {
            EXPECT_EQ(LdapPass(), PlainOf(Value(kLdap, "root", "bindpw")));
            EXPECT_EQ("cn=admin", Value(kLdap, "root", "binddn"));
        }
        // Comparing addresses, not text, tells which of the two printer contents the case used.
        if (c.printer == &printer) {
            EXPECT_EQ(PrintPass(), PlainOf(Value(kPrinter, "Google Cloud Print", "google pass")));
        }
        if (c.printer == &printerOther) {
            EXPECT_EQ(printerOther, harness::ReadFile(kPrinter));
        }
        if (c.mount != nullptr) {
            EXPECT_EQ(MountPass1(), PlainOf(Value(kMount, "m1", "password")));
        }
        if (c.mount == &mount) {
            EXPECT_EQ(MountPass2(), PlainOf(Value(kMount, "m3", "password")));
            EXPECT_EQ("u", Value(kMount, "m2", "user"));
        }
    }
    EXPECT_EQ(-1, StrCryptUpdateFileSecKey(nullptr, "s", "k"));
    // The message quotes the failed check with the null constant already expanded, so the text
    // must match to the letter.
    EXPECT_TRUE(harness::SyslogContains("Invaild Argument (((void *)0) != szFile)=[0]"));
}

// eventpass becomes the older eventpasscrypted (its zero byte encoded too),
// which the later step makes current; SMS the same. Each is a fixed point.
TEST(CryptSteps, EventAndSmsPasswords)
{
    const std::string info = std::string("hostname=\"nas\"\neventpass=\"") + EventPass() + "\"\n";
    StepTwice([&] { harness::WriteFile(kInfo, info); }, UpdateEncryptEventPass, {0, 0}, NoLeak());
    EXPECT_EQ("<absent>", Value(kInfo, nullptr, "eventpass"));
    // The older form can be compared directly, unlike the checks elsewhere that decipher the value
    // first.
    EXPECT_EQ(EventOld(EventPass()), Value(kInfo, nullptr, "eventpasscrypted"));

    // Each stored value goes through both the event step and the SMS step. The last one encodes
    // nothing but the terminating zero byte, so it becomes an empty value.
    struct Case {
        const char *name;
        std::string stored;
        std::string after;
        Change change;
    } cases[] = {
        {"older form, a zero byte inside the cipher text", EventOld(EventPass()), Current(EventPass()),
         Change::kChanges},
        {"current form left alone", Current(SmsPass()), Current(SmsPass()), Change::kNoChange},
        {"empty older form", B64(std::string(1, '\0')), "", Change::kChanges},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        StepTwice([&] { harness::WriteFile(kInfo, "hostname=\"nas\"\neventpasscrypted=\"" + c.stored + "\"\n"); },
                  UpdateEventPassCrypt, {0, 0}, NoLeak(c.change));
        EXPECT_EQ(c.after, Value(kInfo, nullptr, "eventpasscrypted"));
        // Only the first case demands a change here; for a value already current or one that ends
        // up empty either outcome is accepted, and the exact value is checked afterwards.
        StepTwice(
            [&] { harness::WriteFile(kSms, "[kestsms]\nuser=\"u\"\npasswd=\"" + c.stored + "\"\n", 0600); },
            UpdateSMSPassCrypt, {0, 0}, NoLeak(c.change == Change::kNoChange || c.after.empty() ? Change::kEither : c.change));
        EXPECT_EQ(c.after, Value(kSms, "kestsms", "passwd"));
        EXPECT_EQ("u", Value(kSms, "kestsms", "user"));
    }
    // Checks the test helpers against each other, not a step: what Current builds, PlainOf must
    // undo.
    EXPECT_EQ(EventPass(), PlainOf(Current(EventPass())));

    // Nothing stored: nothing to do. Not base64: -1.
    StepTwice([&] { harness::WriteFile(kInfo, "hostname=\"nas\"\n"); }, UpdateEventPassCrypt, {0, 0},
              Twice().Expect(Change::kNoChange));
    StepTwice([&] { unlink(kSms); }, UpdateSMSPassCrypt, {0, 0}, Twice().Expect(Change::kNoChange));
    // A value that cannot be decoded fails on the rerun too and stays in the file unchanged.
    StepTwice([&] { harness::WriteFile(kInfo, "eventpasscrypted=\"#bad#\"\n"); }, UpdateEventPassCrypt, {-1, -1},
              Twice().Expect(Change::kNoChange));
    EXPECT_TRUE(harness::SyslogContains("KESTEncodingBase64Decode failed"));
}

namespace {

// Random alphanumeric passwords of 6 to 15 characters, the same each run.
struct PassGen {
    uint32_t state;
    // Takes one draw for the length and one per character, so any extra draw in between shifts all
    // later passwords. Seed 94 draws 9936 first, and 9936 % 10 is 6, giving a length of 12.
    std::string Next()
    {
        static const char kAlnum[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        std::string p(6 + Draw() % 10, '\0');
        // The size less one leaves out the literal's terminating zero, which would otherwise turn
        // up inside passwords.
        for (char &c : p)
            c = kAlnum[Draw() % (sizeof kAlnum - 1)];
        return p;
    }
    uint32_t Draw()
    {
        // The product wraps at 32 bits, which is well defined for unsigned values. The upper half
        // is returned because the low bits of such a generator repeat after short periods.
        state = state * 1103515245u + 12345u;
        return state >> 16;
    }
};

// Whose current form looks older: the cipher text ends in a zero byte.
bool Colliding(const std::string &plain) { return Cipher(plain).back() == '\0'; }

// The first n passwords that pass the test, searched from the seed.
std::vector<std::string> Search(uint32_t seed, size_t n, const std::function<bool(const std::string &)> &ok)
{
    PassGen gen{seed};
    std::vector<std::string> found;
    // The cap ends the search when too few passwords pass, so the result can be shorter than n and
    // callers have to check its size.
    for (int i = 0; i < 1000000 && found.size() < n; ++i)
        if (std::string p = gen.Next(); ok(p))
            found.push_back(p);
    return found;
}

// The event and SMS passwords as an old unit holds them: the plain event
// password, the SMS one in the older stored form.
void EventAndSmsUnit(const std::string &plain)
{
    // The password goes between quotes without escaping, which works for the letters and digits
    // that PassGen produces.
    harness::WriteFile(kInfo, "hostname=\"nas\"\neventpass=\"" + plain + "\"\n");
    harness::WriteFile(kSms, "[kestsms]\nuser=\"u\"\npasswd=\"" + EventOld(plain) + "\"\n", 0600);
}

// The set says which rows take part, not their order. The event password depends on order: the
// first row creates the eventpasscrypted value that the second one converts.
const std::set<std::string> kEventRows = {"UpdateEncryptEventPass", "UpdateEventPassCrypt", "UpdateSMSPassCrypt"};

}  // namespace

// Every upgrade walks the rows twice (the installation's pass, then the boot
// event): a password whose current form ends in a zero byte must not be cut
// by the second walk.
TEST(CryptSteps, CollidingPasswordsWalkedTwice)
{
    const std::vector<std::string> colliding = Search(94u, 6, Colliding);
    // With an empty or short result the loop below would pass while testing little or nothing.
    ASSERT_EQ(6u, colliding.size());
    for (const std::string &p : colliding) {
        SCOPED_TRACE(p);
        // These passwords are generated, so they are not in the shared list; the plain, current
        // and older forms are all named here to be looked for in the log.
        steptwice::WalkTwice([&] { EventAndSmsUnit(p); }, kEventRows, 2000,
                             {{"all", 0}, {"before_service_start", 1}},
                             Twice().Secrets({p, Current(p), EventOld(p)}));
        EXPECT_EQ(p, PlainOf(Value(kInfo, nullptr, "eventpasscrypted")));
        EXPECT_EQ(p, PlainOf(Value(kSms, "kestsms", "passwd")));
        EXPECT_EQ("u", Value(kSms, "kestsms", "user"));
        EXPECT_EQ("<absent>", Value(kInfo, nullptr, "eventpass"));
    }

    // A raw older value whose plain text holds a control byte: once current,
    // it no longer looks current.
    PassGen gen{1994u};
    std::vector<std::string> control;
    for (int i = 0; i < 100000 && control.size() < 3; ++i) {
        std::string p = gen.Next();
        // The count found so far picks the byte: tab, then escape, then 0x01. A rejected candidate
        // leaves the count alone, so the same byte is tried again in a new password, and the index
        // never passes 2.
        p[gen.Draw() % p.size()] = "\t\x1b\x01"[control.size()];
        // The raw cipher text is written into an unquoted line below, so candidates that would
        // break the line are skipped.
        if (LineSafe(Cipher(p)))
            control.push_back(p);
    }
    ASSERT_EQ(3u, control.size());
    for (const std::string &p : control) {
        steptwice::WalkTwice(
            [&] { harness::WriteFile("/usr/kest/etc/mount.conf", "[m1]\npassword=" + RawOld(p) + "\nuser=u\n"); },
            {"UpdateCryptConfPasswords"}, 1900, {{"all", 0}, {"before_service_start", 1}},
            Twice().Secrets({p, Current(p), RawOld(p)}));
        EXPECT_EQ(p, PlainOf(Value("/usr/kest/etc/mount.conf", "m1", "password")));
        EXPECT_EQ("u", Value("/usr/kest/etc/mount.conf", "m1", "user"));
    }
}

// A sample of random passwords, each through the installation's walk and the
// boot walk: none changed. KEST_CRYPT_SAMPLE sets the sample's size.
TEST(CryptSteps, RandomPasswordsTwoWalks)
{
    const char *env = getenv("KEST_CRYPT_SAMPLE");
    // A larger sample extends the same sequence, because the seed is fixed: its first 300
    // passwords are those of the default run.
    const size_t n = env != nullptr ? size_t(strtoul(env, nullptr, 10)) : 300;
    std::vector<UPDTSTEP> rows = steptwice::detail::Copy(0, kEventRows);
    const std::vector<UPDTSTEP> none = steptwice::detail::Copy(1, {"-"});
    harness::WriteFile("/run/crypt.VERSION", "buildnumber=\"2000\"\n");
    PassGen gen{20261216u};
    size_t colliding = 0, changed = 0;
    for (size_t i = 0; i < n; ++i) {
        const std::string p = gen.Next();
        colliding += Colliding(p);
        // Writes both files anew for each password, so nothing carries over from the one before.
        EventAndSmsUnit(p);
        // The order matters: the installation's walk converts the values, and the boot walk must
        // then recognise them as current.
        for (const char *event : {"all", "before_service_start"})
            DoConfigUpgradeIn("/run/crypt.VERSION", event, 0, rows.data(), none.data());
        const bool ok = PlainOf(Value(kInfo, nullptr, "eventpasscrypted")) == p &&
                        PlainOf(Value(kSms, "kestsms", "passwd")) == p;
        // Counting the failures lets the loop go on, so one run reports every damaged password and
        // the total.
        changed += !ok;
        EXPECT_TRUE(ok) << p;
    }
    EXPECT_EQ(0u, changed);
    std::printf("%zu passwords walked twice, %zu of them colliding, %zu changed\n", n, colliding, changed);
}
