// Network-backup accounts: the "auth users" line and the secrets file kept in
// step, the rsync daemon restarted around a change, the pass-code hash, the
// reserved names, the on/off test and the daemons' start and stop.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <gtest/gtest.h>
#include <openssl/des.h>

#include <dirent.h>
#include <fnmatch.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "kill_point.h"
#include "kest/err.h"
#include "kest/netbkp.h"

namespace {

const char kInfo[] = "/etc/kestinfo.conf";
const char kConf[] = "/etc/rsyncd.conf";
const char kSecrets[] = "/etc/rsyncd.secrets";
const std::string kSecretsLine = "secrets file = /etc/rsyncd.secrets\n";
using Strings = std::vector<std::string>;

struct stat StatOf(const char *path)
{
    struct stat st{};
    lstat(path, &st);
    return st;
}

std::string Trim(const std::string &s)
{
    size_t b = s.find_first_not_of(" \t\r"), e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// A parameter name as the daemon compares it: case and blanks ignored.
std::string ParamKey(const std::string &s)
{
    std::string key;
    for (char c : s)
        if (c != ' ' && c != '\t') key += char(tolower(static_cast<unsigned char>(c)));
    return key;
}

// The daemon's reading of the first module (or the global part when there is
// none): a parameter's last value wins, a line ending in '\' goes on in the
// next, '#' and ';' lines are comments.
std::string DaemonParam(const std::string &conf, const char *name, bool *set = nullptr)
{
    std::istringstream in(conf);
    std::string line, value, global, joined;
    bool inModule = false, modules = false, found = false, globalFound = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\\') {
            joined += line.substr(0, line.size() - 1);
            continue;
        }
        line = Trim(joined + line);
        joined.clear();
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            if (modules) break; // only the first module
            modules = inModule = true;
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string::npos || ParamKey(line.substr(0, eq)) != ParamKey(name)) continue;
        (inModule ? value : global) = Trim(line.substr(eq + 1));
        (inModule ? found : globalFound) = true;
    }
    if (set) *set = found || globalFound;
    return found ? value : global;
}

// Whether the daemon lets `user`, with the secret the secrets file holds for
// it, into the module: no "auth users" value lets everyone in; otherwise the
// first rule the name matches decides (":deny" refuses, '@' rules name groups
// none of these users is in), and the name then needs its secrets line.
bool DaemonAdmits(const std::string &conf, const std::string &user)
{
    std::string rules = DaemonParam(conf, "auth users");
    if (rules.empty()) return true;
    const char *seps = rules[0] == ',' ? "," : ", \t";
    for (size_t b = 0; b < rules.size();) {
        size_t e = rules.find_first_of(seps, b);
        if (e == std::string::npos) e = rules.size();
        std::string rule = Trim(rules.substr(b, e - b)), opts;
        b = e + 1;
        if (rule.empty()) continue;
        if (size_t colon = rule.find(':'); colon != std::string::npos) {
            opts = rule.substr(colon + 1);
            rule.resize(colon);
        }
        if (rule[0] == '@' || fnmatch(rule.c_str(), user.c_str(), 0) != 0) continue;
        if (!opts.empty() && tolower(static_cast<unsigned char>(opts[0])) == 'd') return false;
        std::string secretsFile = DaemonParam(conf, "secrets file");
        if (secretsFile.empty() || !harness::Exists(secretsFile.c_str())) return false;
        std::istringstream secrets(harness::ReadFile(secretsFile.c_str()));
        std::string line;
        while (std::getline(secrets, line)) {
            if (line.empty() || line[0] == '#' || line.size() > 1023) continue;
            size_t colon = line.find(':');
            if (colon != std::string::npos && line.substr(0, colon) == user) return true;
        }
        return false;
    }
    return false;
}

// The secret the daemon checks for `user`: that of the first secrets line of
// the name ("" when there is none).
std::string DaemonSecret(const std::string &conf, const std::string &user)
{
    std::istringstream secrets(harness::ReadFile(DaemonParam(conf, "secrets file").c_str()));
    std::string line;
    while (std::getline(secrets, line)) {
        size_t colon = line.find(':');
        if (!line.empty() && line[0] != '#' && colon != std::string::npos && line.substr(0, colon) == user)
            return line.substr(colon + 1);
    }
    return "";
}

void InstallDaemonScripts()
{
    for (const char *s : {"S84rsyncd.sh", "S85kestnetbkpd.sh", "S95sshd.sh"}) harness::InstallRcScript(s, 3);
}

} // namespace

TEST(NetBackupSetServerPasswd, Table)
{
    const std::string n20 = "abcdefghijklmnopqrst", n20b = "abcdefghijklmnopqrsX";
    const std::string many = [] {
        std::string s;
        for (int i = 0; i < 40; ++i) s += (i ? "," : "") + std::string("user") + std::to_string(i) + "x";
        return s;
    }();
    const std::string base = "uid = root\nauth users = alice,bob\n" + kSecretsLine;
    const std::string secrets = "alice:aaa\nbob:bbb\n";
    const std::string secrets20 = n20 + ":1\n" + n20b + ":2\n", secrets20b = n20b + ":2\n";
    struct Case {
        const char *what;
        std::string conf;
        const char *secrets; // nullptr: missing
        bool useConf;        // "use_rsyncd_conf" yes: stop and start around the change
        const char *oldName, *newName;
        int op;
        int result;
        std::string confAfter;
        const char *secretsAfter;
    } cases[] = {
        {"admin is stored as root", base, secrets.c_str(), false, nullptr, "admin", 1, 0,
         "uid = root\nauth users = alice,bob,root\n" + kSecretsLine, "alice:aaa\nbob:bbb\nroot:S\n"},
        {"admin when root has a line: that line is replaced", base, "alice:aaa\nroot:old\nbob:bbb\n", false,
         nullptr, "admin", 1, 0, "uid = root\nauth users = alice,bob,root\n" + kSecretsLine,
         "alice:aaa\nroot:S\nbob:bbb\n"},
        {"a listed name's line is replaced", base, secrets.c_str(), false, nullptr, "bob", 1, 0, base,
         "alice:aaa\nbob:S\n"},
        {"listed in another case: the list's spelling in both files", base, secrets.c_str(), true, nullptr, "BOB",
         1, 0, base, "alice:aaa\nbob:S\n"},
        {"rename", base, secrets.c_str(), true, "bob", "robert", 2, 0,
         "uid = root\nauth users = alice,robert\n" + kSecretsLine, "alice:aaa\nrobert:S\n"},
        {"rename of an unlisted name appends", base, secrets.c_str(), false, "carol", "dave", 2, 0,
         "uid = root\nauth users = alice,bob,dave\n" + kSecretsLine, "alice:aaa\nbob:bbb\ndave:S\n"},
        {"delete of an unlisted name still removes its secret", base, "alice:aaa\ncarol:ccc\nbob:bbb\n", true,
         "carol", nullptr, 3, 0, base, "alice:aaa\nbob:bbb\n"},
        {"delete the only name", "auth users = alice\n" + kSecretsLine, "alice:aaa\n", false, "alice", nullptr, 3,
         0, "auth users = *:deny\n" + kSecretsLine, ""},
        {"no auth line, no secrets line: add", "uid = root\n", nullptr, false, nullptr, "eve", 1, 0,
         "uid = root\nauth users = eve\n" + kSecretsLine, "eve:S\n"},
        {"no auth line: delete", "uid = root\n", "eve:e\n", false, "eve", nullptr, 3, 0, "uid = root\n" + kSecretsLine,
         ""},
        {"bob beside jimbob", "auth users = jimbob,bob\n" + kSecretsLine, "jimbob:jjj\nbob:bbb\n", false, "bob",
         nullptr, 3, 0, "auth users = jimbob\n" + kSecretsLine, "jimbob:jjj\n"},
        {"20-character rename", "auth users = " + n20 + "," + n20b + "\n" + kSecretsLine,
         secrets20.c_str(), false, n20b.c_str(), "zed", 2, 0,
         "auth users = " + n20 + ",zed\n" + kSecretsLine, nullptr /* below */},
        {"20-character delete", "auth users = " + n20 + "," + n20b + "\n" + kSecretsLine, secrets20.c_str(), false,
         n20.c_str(), nullptr, 3, 0, "auth users = " + n20b + "\n" + kSecretsLine, secrets20b.c_str()},
        {"commented line above the real one", "# auth users = nobody\nauth users = alice\n" + kSecretsLine,
         "alice:a\n", false, nullptr, "bob", 1, 0,
         "# auth users = nobody\nauth users = alice,bob\n" + kSecretsLine, "alice:a\nbob:S\n"},
        {"indented real line", "[backup]\n    auth users = alice\n" + kSecretsLine, "alice:a\n", false, nullptr,
         "bob", 1, 0, "[backup]\n    auth users = alice,bob\n" + kSecretsLine, "alice:a\nbob:S\n"},
        {"entries are trimmed", "auth users = a, b\n" + kSecretsLine, "", false, "b", nullptr, 3, 0,
         "auth users = a\n" + kSecretsLine, ""},
        {"commented secrets line does not count", "auth users = a\n#secrets file = /etc/rsyncd.secrets\n", "",
         false, nullptr, "b", 1, 0,
         "auth users = a,b\n#secrets file = /etc/rsyncd.secrets\n" + kSecretsLine, "b:S\n"},
        {"a 300-character line", "auth users = " + many + "\n" + kSecretsLine, "", false, nullptr, "new", 1, 0,
         "auth users = " + many + ",new\n" + kSecretsLine, "new:S\n"},
        {"operation 4", base, secrets.c_str(), true, "alice", "bob", 4, -1, base, secrets.c_str()},
        {"name with a comma", base, secrets.c_str(), true, nullptr, "a,b", 1, -1, base, secrets.c_str()},
        {"name with a colon", base, secrets.c_str(), true, "alice", "a:b", 2, -1, base, secrets.c_str()},
        {"name with a newline", base, secrets.c_str(), true, nullptr, "a\nb", 1, -1, base, secrets.c_str()},
        {"empty name", base, secrets.c_str(), true, "", nullptr, 3, -1, base, secrets.c_str()},
        {"add without a name", base, secrets.c_str(), true, "alice", nullptr, 1, -1, base, secrets.c_str()},
    };
    InstallDaemonScripts();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        unlink("/run/harness/rc_calls.log");
        harness::WriteFile(kInfo, c.useConf ? "use_rsyncd_conf=\"YES\"\n" : "use_rsyncd_conf=\"no\"\n");
        harness::WriteFile(kConf, c.conf);
        unlink(kSecrets);
        if (c.secrets) harness::WriteFile(kSecrets, c.secrets, 0600);
        KLIBCErrSetCode(0);
        EXPECT_EQ(KESTNetBackupSetServerPasswd(c.oldName, c.newName, "S", c.op), c.result);
        EXPECT_EQ(harness::ReadFile(kConf), c.confAfter);
        std::string want = c.secretsAfter ? c.secretsAfter : n20 + ":1\nzed:S\n";
        EXPECT_EQ(harness::ReadFile(kSecrets), c.secrets || c.result == 0 ? want : "");
        bool restarted = c.useConf && c.result == 0;
        EXPECT_EQ(harness::RcCalls(), (restarted ? Strings{"S84rsyncd.sh stop", "S84rsyncd.sh start"} : Strings{}));
        if (c.result < 0) {
            EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
        } else if (c.op != 3) {
            struct stat st = StatOf(kSecrets);
            EXPECT_EQ(st.st_mode & 07777, 0640u);
            EXPECT_EQ(st.st_uid, 0u);
            EXPECT_EQ(st.st_gid, 25u);
        }
    }
}

// The daemon reads an empty "auth users" as "no authentication": removing the
// last account must leave a module nobody can enter, and the next account
// added must be the only one let in.
TEST(NetBackupSetServerPasswd, LastAccountRemovedClosesTheModule)
{
    struct Case {
        const char *what;
        std::string conf;
        const char *secrets;
        const char *oldName;
        bool direct; // NetBackupSetAuthUser alone
    } cases[] = {
        {"switching network backup off for rsync", "uid = root\nauth users = rsync\n" + kSecretsLine, "rsync:x\n",
         "rsync", false},
        {"admin, stored as root", "[backup]\n  auth users = root\n" + kSecretsLine, "root:x\n", "admin", false},
        {"an empty entry left beside it", "auth users = alice,\n" + kSecretsLine, "alice:x\n", "alice", false},
        {"the list step alone", "auth users = alice\n" + kSecretsLine, "alice:x\n", "alice", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        harness::WriteFile(kInfo, "use_rsyncd_conf=no\n");
        harness::WriteFile(kConf, c.conf);
        harness::WriteFile(kSecrets, c.secrets, 0600);
        ASSERT_TRUE(DaemonAdmits(c.conf, c.oldName == std::string("admin") ? "root" : c.oldName));
        ASSERT_FALSE(DaemonAdmits(c.conf, "mallory"));
        if (c.direct)
            EXPECT_EQ(NetBackupSetAuthUser(c.oldName, nullptr, 3), 0);
        else
            EXPECT_EQ(KESTNetBackupSetServerPasswd(c.oldName, nullptr, nullptr, 3), 0);
        const std::string conf = harness::ReadFile(kConf);
        bool set = false;
        EXPECT_NE(DaemonParam(conf, "auth users", &set), "") << conf;
        EXPECT_TRUE(set);
        for (const char *user : {"", "root", "rsync", "alice", "mallory", "*"})
            EXPECT_FALSE(DaemonAdmits(conf, user)) << "'" << user << "' let in by\n" << conf;

        // The next account added is let in, and it alone.
        EXPECT_EQ(KESTNetBackupSetServerPasswd(nullptr, "bob", "S", 1), 0);
        const std::string reopened = harness::ReadFile(kConf);
        EXPECT_TRUE(DaemonAdmits(reopened, "bob")) << reopened;
        for (const char *user : {"", "root", "rsync", "alice", "mallory"})
            EXPECT_FALSE(DaemonAdmits(reopened, user)) << "'" << user << "' let in by\n" << reopened;
        // And removing it closes the module again.
        EXPECT_EQ(KESTNetBackupSetServerPasswd("bob", nullptr, nullptr, 3), 0);
        EXPECT_FALSE(DaemonAdmits(harness::ReadFile(kConf), "bob"));
        EXPECT_FALSE(DaemonAdmits(harness::ReadFile(kConf), ""));
    }
}

// The account lines as the daemon reads them: the parameter's name in any
// case and spacing, its last value in the section, a line continued by '\',
// entries split at blanks; names it cannot use and secrets lines it cannot
// read refused with both files left alone; list and secrets line found alike.
TEST(NetBackupSetServerPasswd, DaemonReadingTable)
{
    const std::string longSecret(1023 - 6, 'x'), tooLong(1024 - 6, 'x'); // after "alice:"
    const std::string ab = "alice:a\nbob:b\n";
    struct Case {
        const char *what;
        std::string conf, secrets;
        const char *oldName, *newName;
        std::string secret;
        int op, result;
        std::string confAfter, secretsAfter;
        Strings in, out; // after the change, by the daemon's reading
    };
    std::vector<Case> cases = {
        {"no blanks around '='", "auth users=alice\n" + kSecretsLine, "alice:a\n", nullptr, "bob", "b", 1, 0,
         "auth users = alice,bob\n" + kSecretsLine, ab, {"alice", "bob"}, {"carol"}},
        {"name in capitals", "[m]\nAuth Users = alice\n" + kSecretsLine, "alice:a\n", nullptr, "bob", "b", 1, 0,
         "[m]\nauth users = alice,bob\n" + kSecretsLine, ab, {"alice", "bob"}, {"carol"}},
        {"name without its blank, delete", "AUTHUSERS = alice, bob\n" + kSecretsLine, ab, "alice", nullptr, "", 3,
         0, "auth users = bob\n" + kSecretsLine, "bob:b\n", {"bob"}, {"alice"}},
        {"the last of two lines wins", "auth users = old\n\tauth users = alice\n" + kSecretsLine,
         "old:o\nalice:a\n", nullptr, "bob", "b", 1, 0,
         "auth users = old\n\tauth users = alice,bob\n" + kSecretsLine, "old:o\nalice:a\nbob:b\n",
         {"alice", "bob"}, {"old"}},
        {"a line continued by '\\'", "auth users = alice, \\\n   carol\n" + kSecretsLine, "alice:a\ncarol:c\n",
         nullptr, "bob", "b", 1, 0, "auth users = alice,carol,bob\n" + kSecretsLine, "alice:a\ncarol:c\nbob:b\n",
         {"alice", "bob", "carol"}, {}},
        {"a value continued into a line that looks like the parameter", "comment = x \\\nauth users = mallory\n" +
         std::string("auth users = alice\n") + kSecretsLine, "alice:a\n", nullptr, "bob", "b", 1, 0,
         "comment = x \\\nauth users = mallory\nauth users = alice,bob\n" + kSecretsLine, ab, {"alice", "bob"},
         {"mallory"}},
        {"entries split at blanks", "auth users = alice carol\n" + kSecretsLine, "alice:a\ncarol:c\n", "carol",
         nullptr, "", 3, 0, "auth users = alice\n" + kSecretsLine, "alice:a\n", {"alice"}, {"carol"}},
        {"a delete in another case removes the secrets line too", "auth users = alice,bob\n" + kSecretsLine,
         "Alice:a\nbob:b\nALICE:x\n", "ALICE", nullptr, "", 3, 0, "auth users = bob\n" + kSecretsLine, "bob:b\n",
         {"bob"}, {"alice", "Alice", "ALICE"}},
        {"a rename keeps the entry's option", "auth users = alice:ro,bob\n" + kSecretsLine, ab, "alice", "alicia",
         "n", 2, 0, "auth users = alicia:ro,bob\n" + kSecretsLine, "alicia:n\nbob:b\n", {"alicia", "bob"},
         {"alice"}},
        {"the rule written for no account", "auth users = *:deny\n" + kSecretsLine, "", nullptr, "bob", "b", 1, 0,
         "auth users = bob\n" + kSecretsLine, "bob:b\n", {"bob"}, {"alice"}},
        {"the longest secrets line the daemon reads", "auth users = bob\n" + kSecretsLine, "bob:b\n", nullptr,
         "alice", longSecret, 1, 0, "auth users = bob,alice\n" + kSecretsLine, "bob:b\nalice:" + longSecret + "\n",
         {"alice", "bob"}, {}},
    };
    const std::string conf = "auth users = alice\n" + kSecretsLine;
    struct Refused {
        const char *name;
        std::string secret;
    } refused[] = {
        {"bob\\", "b"}, {"bo b", "b"}, {" bob", "b"}, {"bob ", "b"}, {"bo\tb", "b"}, {"#bob", "b"}, {";bob", "b"},
        {"@staff", "b"}, {"b*", "b"}, {"b?b", "b"}, {"b[a]b", "b"}, {"b\\ob", "b"}, {"b%HOME%", "b"},
        {"bob", "b\rc"}, {"alice", tooLong},
    };
    for (const Refused &r : refused)
        for (int op : {1, 2})
            cases.push_back({r.name, conf, "alice:a\n", op == 2 ? "alice" : nullptr, r.name, r.secret, op, -1, conf,
                             "alice:a\n", {"alice"}, {"bob"}});
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.what) + " / op " + std::to_string(c.op));
        harness::WriteFile(kInfo, "use_rsyncd_conf=no\n");
        harness::WriteFile(kConf, c.conf);
        harness::WriteFile(kSecrets, c.secrets, 0640, 0, 25);
        KLIBCErrSetCode(0);
        EXPECT_EQ(KESTNetBackupSetServerPasswd(c.oldName, c.newName, c.secret.c_str(), c.op), c.result);
        if (c.result < 0) {
            EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
        }
        const std::string after = harness::ReadFile(kConf);
        EXPECT_EQ(after, c.confAfter);
        EXPECT_EQ(harness::ReadFile(kSecrets), c.secretsAfter);
        for (const std::string &user : c.in) EXPECT_TRUE(DaemonAdmits(after, user)) << user << " refused by\n" << after;
        for (const std::string &user : c.out) EXPECT_FALSE(DaemonAdmits(after, user)) << user << " let in by\n" << after;
    }
}

// A rename onto a name that has an account merges as an add does: one entry
// in the list (the one there, its spelling and option kept), one secrets
// line of the name with the new secret, and no line of the old name left;
// the daemon then takes the new secret and refuses the old name.
TEST(NetBackupSetServerPasswd, RenameOntoAnAccountLeavesOneEntryAndOneSecret)
{
    struct Case {
        const char *what;
        std::string list, secrets;
        const char *oldName, *newName;
        std::string listAfter, secretsAfter;
        const char *user, *gone; // the account after it, the name that must be refused
    } cases[] = {
        {"onto root as admin", "alice,root", "alice:a\nroot:r\n", "alice", "admin", "root", "root:S\n", "root",
         "alice"},
        {"onto a name listed before it", "root,alice", "root:r\nalice:a\n", "alice", "root", "root", "root:S\n",
         "root", "alice"},
        {"its line before the old one", "alice,bob,carol", "carol:c\nbob:b\nalice:a\n", "alice", "bob",
         "bob,carol", "carol:c\nbob:S\n", "bob", "alice"},
        {"the old name unlisted", "root", "root:r\n", "carol", "root", "root", "root:S\n", "root", "carol"},
        {"the old name unlisted, its line there", "root", "carol:c\nroot:r\n", "carol", "root", "root",
         "root:S\n", "root", "carol"},
        {"listed in another case: the list's spelling", "alice,Bob", "alice:a\nBob:b\n", "alice", "bob", "Bob",
         "Bob:S\n", "Bob", "alice"},
        {"the entry's option stays", "alice,bob:ro", "alice:a\nbob:b\n", "alice", "bob", "bob:ro", "bob:S\n",
         "bob", "alice"},
        {"a line of the name but no entry", "alice", "alice:a\nbob:old\n", "alice", "bob", "bob", "bob:S\n", "bob",
         "alice"},
        {"old lines in two spellings", "alice,bob", "Alice:x\nbob:b\nalice:a\n", "alice", "bob", "bob",
         "bob:S\n", "bob", "alice"},
        {"a case change of one account", "alice,bob", "alice:a\nbob:b\n", "alice", "Alice", "Alice,bob",
         "Alice:S\nbob:b\n", "Alice", "alice"},
        {"no old line, the last line without its newline", "alice,bob", "bob:b", "alice", "bob", "bob", "bob:S\n",
         "bob", "alice"},
        {"onto itself", "alice,bob:ro", "alice:a\nbob:b\n", "bob", "bob", "alice,bob:ro", "alice:a\nbob:S\n", "bob",
         "carol"},
        {"lines of both names in turn, a line without a colon, a comment", "alice,bob",
         "bob:1\nalice\nalice:1\nBOB:2\nalice:2\n#bob:x\n", "alice", "bob", "bob", "bob:S\nalice\n#bob:x\n", "bob",
         "alice"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        harness::WriteFile(kInfo, "use_rsyncd_conf=no\n");
        harness::WriteFile(kConf, "[backup]\nauth users = " + c.list + "\n" + kSecretsLine);
        harness::WriteFile(kSecrets, c.secrets, 0640, 0, 25);
        EXPECT_EQ(KESTNetBackupSetServerPasswd(c.oldName, c.newName, "S", 2), 0);
        const std::string conf = harness::ReadFile(kConf);
        EXPECT_EQ(conf, "[backup]\nauth users = " + c.listAfter + "\n" + kSecretsLine);
        EXPECT_EQ(harness::ReadFile(kSecrets), c.secretsAfter);
        EXPECT_TRUE(DaemonAdmits(conf, c.user)) << conf;
        EXPECT_EQ(DaemonSecret(conf, c.user), "S");
        EXPECT_FALSE(DaemonAdmits(conf, c.gone)) << conf;
        // And the add path gives the same when run again on the result.
        EXPECT_EQ(KESTNetBackupSetServerPasswd(nullptr, c.newName, "T", 1), 0);
        EXPECT_EQ(harness::ReadFile(kConf), conf);
        EXPECT_EQ(DaemonSecret(conf, c.user), "T");
    }
}

// A rename onto an account killed at any file change: the module never
// opens to everyone and no name has two secrets lines; the same rename run
// again ends as one whole.
TEST(NetBackupSetServerPasswd, RenameOntoAnAccountKilledAtEveryPoint)
{
    const std::string conf0 = "[backup]\nauth users = alice,bob\n" + kSecretsLine;
    long points = 0;
    for (long n = 1;; ++n) {
        harness::WriteFile(kInfo, "use_rsyncd_conf=no\n");
        harness::WriteFile(kConf, conf0);
        harness::WriteFile(kSecrets, "alice:a\nbob:b\n", 0640, 0, 25);
        bool finished = false;
        const long reached = harness::RunKilledAt(
            [] { return KESTNetBackupSetServerPasswd("alice", "bob", "S", 2) == 0 ? 0 : 1; }, n, &finished);
        if (reached < 0) GTEST_SKIP() << "no tracing here";
        SCOPED_TRACE("killed at file change " + std::to_string(n));
        const std::string conf = harness::ReadFile(kConf), secrets = harness::ReadFile(kSecrets);
        EXPECT_FALSE(DaemonAdmits(conf, "mallory")) << conf;
        EXPECT_TRUE(DaemonAdmits(conf, "bob")) << conf;
        for (const char *name : {"alice:", "bob:"}) {
            const size_t first = secrets.find(name);
            EXPECT_TRUE(first == std::string::npos || secrets.find(std::string("\n") + name, first + 1) == std::string::npos)
                << secrets;
        }
        EXPECT_EQ(KESTNetBackupSetServerPasswd("alice", "bob", "S", 2), 0);
        EXPECT_EQ(harness::ReadFile(kConf), "[backup]\nauth users = bob\n" + kSecretsLine);
        EXPECT_EQ(harness::ReadFile(kSecrets), "bob:S\n");
        if (reached < n) break;
        ++points;
    }
    EXPECT_GT(points, 2);
}

// Each kind of change killed at sampled file changes (the daemon stopped
// around it), then the same call again: the module never opens to everyone,
// and afterwards both files are as after one whole call, the daemon started
// again, nothing left beside the files in /etc.
TEST(NetBackupSetServerPasswd, KilledChangeThenTheSameCallAgain)
{
    const struct Row {
        const char *what;
        std::string conf;
        const char *secrets;  // nullptr: missing
        const char *oldName, *newName;
        int op;
    } rows[] = {
        {"add", "[backup]\nauth users = alice,bob\n" + kSecretsLine, "alice:a\nbob:b\n", nullptr, "carol", 1},
        {"new secret", "[backup]\nauth users = alice,bob\n" + kSecretsLine, "alice:a\nbob:b\n", nullptr, "alice", 1},
        {"rename", "[backup]\nauth users = alice,bob\n" + kSecretsLine, "alice:a\nbob:b\n", "bob", "robert", 2},
        {"delete", "[backup]\nauth users = alice,bob\n" + kSecretsLine, "alice:a\nbob:b\n", "bob", nullptr, 3},
        {"first account, no secrets line", "[backup]\nuid = root\n", nullptr, nullptr, "eve", 1},
    };
    auto etcNames = [] {
        Strings out;
        if (DIR *d = opendir("/etc")) {
            while (dirent *e = readdir(d)) out.push_back(e->d_name);
            closedir(d);
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    InstallDaemonScripts();
    int wrongAll = 0, triedAll = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        auto fixture = [&] {
            unlink("/run/harness/rc_calls.log");
            harness::WriteFile(kInfo, "use_rsyncd_conf=\"yes\"\n");
            harness::WriteFile(kConf, row.conf);
            unlink(kSecrets);
            if (row.secrets != nullptr) harness::WriteFile(kSecrets, row.secrets, 0640, 0, 25);
        };
        auto run = [&] { return KESTNetBackupSetServerPasswd(row.oldName, row.newName, "S", row.op) == 0 ? 0 : 1; };
        fixture();
        ASSERT_EQ(0, run());
        const std::string conf = harness::ReadFile(kConf), secrets = harness::ReadFile(kSecrets);
        const Strings names = etcNames();
        fixture();
        bool finished = false;
        const long total = harness::RunKilledAt(run, 0, &finished);
        if (total < 0) GTEST_SKIP() << "no tracing here";
        ASSERT_TRUE(finished);
        int wrong = 0, tried = 0;
        for (long n : harness::SampledKillPoints(total, 3)) {
            ++tried;
            fixture();
            harness::RunKilledAt(run, n, &finished);
            std::string why;
            // A module without "auth users" (the last row's) is open before the change.
            if (DaemonAdmits(harness::ReadFile(kConf), "mallory") && !DaemonAdmits(row.conf, "mallory"))
                why += " the module open to everyone;";
            if (run() != 0) why += " the call again failed;";
            if (harness::ReadFile(kConf) != conf) why += " conf " + harness::ReadFile(kConf) + ";";
            if (harness::ReadFile(kSecrets) != secrets) why += " secrets " + harness::ReadFile(kSecrets) + ";";
            const Strings calls = harness::RcCalls();
            if (calls.empty() || calls.back() != "S84rsyncd.sh start") why += " the daemon left stopped;";
            if (etcNames() != names) why += " left " + testing::PrintToString(etcNames()) + ";";
            wrong += !why.empty();
            EXPECT_TRUE(why.empty()) << "killed at file change " << n << " of " << total << ":" << why;
        }
        std::printf("%s: %d of %d kill points (of %ld) wrong\n", row.what, wrong, tried, total);
        wrongAll += wrong;
        triedAll += tried;
    }
    std::printf("network-backup accounts: %d of %d kill points wrong\n", wrongAll, triedAll);
}

TEST(NetBackupSetServerPasswd, DaemonStartsAgainAfterAFailure)
{
    InstallDaemonScripts();
    harness::WriteFile(kInfo, "use_rsyncd_conf=\"yes\"\n");
    ASSERT_EQ(mkdir(kConf, 0755), 0);
    EXPECT_EQ(KESTNetBackupSetServerPasswd(nullptr, "bob", "S", 1), -1);
    EXPECT_EQ(harness::RcCalls(), (Strings{"S84rsyncd.sh stop", "S84rsyncd.sh start"}));
    EXPECT_FALSE(harness::Exists(kSecrets));

    // A stop that cannot run is logged; the change goes on and start is tried.
    unlink("/usr/kest/etc/rc.d/S84rsyncd.sh");
    rmdir(kConf);
    harness::WriteFile(kConf, "auth users =\n" + kSecretsLine);
    EXPECT_EQ(KESTNetBackupSetServerPasswd(nullptr, "bob", "S", 1), 0);
    EXPECT_EQ(harness::ReadFile(kConf), "auth users = bob\n" + kSecretsLine);
    EXPECT_TRUE(harness::SyslogContains("failed to stop S84rsyncd.sh."));
    EXPECT_TRUE(harness::SyslogContains("failed to start S84rsyncd.sh."));
}

TEST(NetBackupSetRsyncdSecrets, CreatedNarrowWithoutLeftovers)
{
    umask(0);
    EXPECT_EQ(NetBackupSetRsyncdSecrets(nullptr, "bob", "S"), 0);
    struct stat st = StatOf(kSecrets);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_gid, 25u);
    EXPECT_EQ(harness::ReadFile(kSecrets), "bob:S\n");
    EXPECT_EQ(system("ls -a /etc | grep -q 'rsyncd.secrets.'"), 256) << "a temporary file is left in /etc";

    // A file made wide is narrowed before its line is written.
    chmod(kSecrets, 0666);
    EXPECT_EQ(NetBackupSetRsyncdSecrets("bob", "bob", "T"), 0);
    EXPECT_EQ(StatOf(kSecrets).st_mode & 07777, 0640u);
    EXPECT_EQ(harness::ReadFile(kSecrets), "bob:T\n");

    EXPECT_EQ(NetBackupSetRsyncdSecrets(nullptr, nullptr, "S"), -1);
    EXPECT_EQ(NetBackupSetRsyncdSecrets(nullptr, "bob", "a\nevil:x"), -1);
    EXPECT_EQ(harness::ReadFile(kSecrets), "bob:T\n");
    // A link at the secrets path is not written through.
    harness::WriteFile("/tmp/victim", "v\n", 0644);
    unlink(kSecrets);
    ASSERT_EQ(symlink("/tmp/victim", kSecrets), 0);
    EXPECT_EQ(NetBackupSetRsyncdSecrets(nullptr, "bob", "S"), -1);
    EXPECT_EQ(harness::ReadFile("/tmp/victim"), "v\n");
    EXPECT_EQ(StatOf("/tmp/victim").st_mode & 07777, 0644u);
}

TEST(NetBackupDelSecret, LineStartAndMissingFile)
{
    harness::WriteFile(kSecrets, "jimbob:j\nbob:b\n", 0640, 0, 25);
    EXPECT_EQ(NetBackupDelSecret("bob"), 0);
    EXPECT_EQ(harness::ReadFile(kSecrets), "jimbob:j\n");
    EXPECT_EQ(NetBackupDelSecret("carol"), 0);
    EXPECT_EQ(StatOf(kSecrets).st_gid, 25u);
    unlink(kSecrets);
    EXPECT_EQ(NetBackupDelSecret("bob"), -1);
    EXPECT_TRUE(harness::SyslogContains("NetBackupDelSecret"));
    EXPECT_EQ(NetBackupDelSecret(nullptr), -1);
}

TEST(NetBackupGetServerPasswd, WholeNameAtLineStartAndNothingCut)
{
    const std::string n20 = "abcdefghijklmnopqrst";
    harness::WriteFile(kSecrets, "jimbob:jjj\nbob:bbb\nroot:rrr\n" + n20 + "X:wrong\n" + n20 + ":right\n");
    struct Case {
        std::string name;
        int cb;
        int result;
        const char *secret;
    } cases[] = {
        {"bob", 16, 0, "bbb"},
        {"admin", 16, 0, "rrr"},
        {n20, 16, 0, "right"},
        {"bob", 4, 0, "bbb"},
        {"bob", 3, -1, ""}, // one byte short
        {"carol", 16, -1, ""},
        {"a:b", 16, -1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name + " " + std::to_string(c.cb));
        char out[16];
        memset(out, 0, sizeof out);
        EXPECT_EQ(KESTNetBackupGetServerPasswd(c.name.c_str(), out, c.cb), c.result);
        EXPECT_STREQ(out, c.secret);
    }
    EXPECT_TRUE(harness::SyslogContains("can not get rsync server password! "));
}

TEST(NetBkpCryptPass, GoldenValueAndBuffer)
{
    char out[14];
    ASSERT_EQ(KESTNetBkpCryptPass("secret", out, sizeof out), 0);
    EXPECT_STREQ(out, "bz5S97b0axNOY");
    // An independent DES crypt agrees.
    char ref[14];
    ASSERT_NE(DES_fcrypt("secret", "bz", ref), nullptr);
    EXPECT_STREQ(out, ref);
    char small[13];
    EXPECT_EQ(KESTNetBkpCryptPass("secret", small, sizeof small), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(KESTNetBkpCryptPass(nullptr, out, sizeof out), -1);
    EXPECT_EQ(KESTNetBkpCryptPass("x", out, -1), -1);
}

TEST(NetBkpIsReservedName, Names)
{
    for (const char *name : {"root", "Admin", "RSYNC", "rsync"}) EXPECT_EQ(KESTNetBkpIsReservedName(name), 1) << name;
    for (const char *name : {"rsync2", "adm", ""}) EXPECT_EQ(KESTNetBkpIsReservedName(name), 0) << name;
    EXPECT_EQ(KESTNetBkpIsReservedName(nullptr), 0);
}

TEST(NetBkpIsEnabled, Values)
{
    struct Case {
        const char *file;
        int result;
    } cases[] = {{"runnetbkp=\"yes\"\n", 1}, {"runnetbkp=\"YES\"\n", 1}, {"runnetbkp=\"no\"\n", 0}, {"x=1\n", 0}};
    for (const Case &c : cases) {
        harness::WriteFile(kInfo, c.file);
        EXPECT_EQ(KESTNetBkpIsEnabled(), c.result) << c.file;
    }
}

TEST(NetBkpServiceAction, ActionsAndSsh)
{
    struct Case {
        int action;
        const char *ssh; // nullptr: no key
        int result;
        Strings calls;
    } cases[] = {
        {1, "yes", 0, {"S84rsyncd.sh stop", "S85kestnetbkpd.sh stop", "S95sshd.sh restart"}},
        {2, "yes", 0, {"S84rsyncd.sh start", "S85kestnetbkpd.sh start", "S95sshd.sh start"}},
        {1, "YES", 0, {"S84rsyncd.sh stop", "S85kestnetbkpd.sh stop"}},
        {2, nullptr, -1, {"S84rsyncd.sh start", "S85kestnetbkpd.sh start"}},
        {3, "yes", -1, {}},
    };
    InstallDaemonScripts();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.action) + " " + (c.ssh ? c.ssh : "-"));
        unlink("/run/harness/rc_calls.log");
        harness::WriteFile("/etc.defaults/kestinfo.conf", c.ssh ? std::string("supportssh=\"") + c.ssh + "\"\n" : "");
        EXPECT_EQ(KESTNetBkpServiceAction(c.action), c.result);
        EXPECT_EQ(harness::RcCalls(), c.calls);
    }
    unlink("/usr/kest/etc/rc.d/S85kestnetbkpd.sh");
    EXPECT_EQ(KESTNetBkpServiceAction(1), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_EXEC_FAILED);
}
