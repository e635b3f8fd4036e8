// LDAP client settings: keys of the client configuration as whole words, the
// domain name of a DN, and services added to or removed from name-service
// switch lines as words.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "harness.h"
#include "kest/err.h"
#include "kest/ldap.h"

namespace {

// Feeds literal DNs and small configuration files to the LDAP client functions and checks the
// return value, the output buffer, the error code and, for some calls, the logged text. The first
// test works on strings alone. The second rewrites the same configuration file several times, so
// each group of checks depends on the last write before it. The third runs a table of edits on the
// switch file, removing and rewriting it before each row, and ends with the cases where neither
// the file nor its default exists.
TEST(LdapDN, DomainName)
{
    // cb is the size told to the function, which may be less than the real 64-byte buffer. err
    // counts only in failing rows and want only in succeeding ones. "alpha.beta" is 10 characters
    // and a closing NUL, so cb 11 passes and cb 10 fails.
    struct Row {
        const char *dn;
        int cb;
        int result;
        unsigned err;
        const char *want;
    } rows[] = {
        {"dc=Alpha,dc=BETA", 64, 0, 0, "alpha.beta"},
        {"ou=People,dc=one,dc=two,dc=three", 64, 0, 0, "one.two.three"},
        {"dc=a, dc=b", 64, 0, 0, "a"},                  // the second attribute begins with a blank
        {"DC=x,,dc=y", 64, 0, 0, "x.y"},                // empty pieces dropped
        {"ou=People,o=corp", 64, -1, ERR_BAD_FORMAT, ""},  // no "dc"
        {"dc=a,junk", 64, -1, ERR_BAD_FORMAT, ""},       // a piece without '='
        {",,", 64, -1, ERR_BAD_FORMAT, ""},
        {"dc=alpha,dc=beta", 11, 0, 0, "alpha.beta"},   // exactly fits
        {"dc=alpha,dc=beta", 10, -1, ERR_DN_TOO_LONG, ""},  // one byte short
    };
    for (const Row &r : rows) {
        char buf[64] = "";
        EXPECT_EQ(r.result, KESTLDAPDNDomainNameGet(r.dn, buf, r.cb)) << r.dn;
        if (r.result == 0) {
            EXPECT_STREQ(r.want, buf) << r.dn;
        } else {
            EXPECT_EQ(r.err, KLIBCErrGet()) << r.dn;
        }
    }
    // The first dc piece is returned in lower case and the ou piece before it is passed over; a DN
    // with no dc is a format error, as it is for the whole domain name.
    char dc[8];
    ASSERT_EQ(0, KESTLDAPDNDomainComponentGet("ou=x,dc=First,dc=second", dc, sizeof dc));
    EXPECT_STREQ("first", dc);
    EXPECT_EQ(-1, KESTLDAPDNDomainComponentGet("ou=x", dc, sizeof dc));
    EXPECT_EQ(ERR_BAD_FORMAT, KLIBCErrGet());
    EXPECT_EQ(-1, KESTLDAPDNDomainNameGet(nullptr, dc, sizeof dc));
    EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
    EXPECT_TRUE(harness::SyslogContains("Invaild Argument (((void *)0) != szDN)=[0]"));

    // The empty piece between the two commas is not counted: three entries remain, so index 1 is
    // "dc=b". The list goes in by address and is freed through the same variable after the call.
    KLIBSZLIST *list = KLIBCSzListAlloc(512);
    EXPECT_EQ(3, KESTLDAPRdnListExtract("ou=a,,dc=b,dc=c", &list));
    EXPECT_STREQ("dc=b", KLIBCSzListGet(list, 1));
    KLIBCSzListFree(list);
    char attr[8], val[8];
    // The split is at the first '=', so a value may hold further ones: "dc=x=y" gives "dc" and
    // "x=y".
    EXPECT_EQ(0, KESTLDAPRdnPairExtract("dc=x=y", attr, sizeof attr, val, sizeof val));
    EXPECT_STREQ("dc", attr);
    EXPECT_STREQ("x=y", val);
    // With no '=' the result is a format error, even though the caller passes no value buffer.
    EXPECT_EQ(-1, KESTLDAPRdnPairExtract("nothing", attr, sizeof attr, nullptr, 0));
    EXPECT_EQ(ERR_BAD_FORMAT, KLIBCErrGet());
}

TEST(LdapConf, KeysAreWholeWords)
{
    // Each line tests one rule: a commented key does not count, "basedn" does not match "base",
    // tabs and blanks both separate key from value, and the first of two "base" lines wins.
    harness::WriteFile(SZF_LDAP_NSLCD_CONF, "# base dc=comment,dc=x\n"
                                            "basedn dc=wrong,dc=one\n"
                                            "base\t  dc=Alpha,dc=BETA\n"
                                            "base dc=second,dc=x\n"
                                            "login_suffix\t  alpha.beta\n");
    char buf[64];
    // This reader returns 1 for found, 0 for a missing key and -1 for a file it cannot read. The
    // getters built for one setting return 0 for success, so the two kinds of result must not be
    // mixed up.
    EXPECT_EQ(1, KESTLDAPInfoGetFromConf(SZF_LDAP_NSLCD_CONF, "base", buf, sizeof buf));
    EXPECT_STREQ("dc=Alpha,dc=BETA", buf);
    EXPECT_EQ(0, KESTLDAPBaseDNGet(buf, sizeof buf));
    EXPECT_STREQ("dc=Alpha,dc=BETA", buf);
    EXPECT_EQ(0, KESTLDAPLoginSuffixGet(buf, sizeof buf));
    EXPECT_STREQ("alpha.beta", buf);
    // Size 5 leaves room for four characters and the NUL, hence "dc=A". The result is still 1, so
    // the return value does not tell a caller that the text was cut.
    EXPECT_EQ(1, KESTLDAPInfoGetFromConf(SZF_LDAP_NSLCD_CONF, "base", buf, 5));  // cut to the buffer
    EXPECT_STREQ("dc=A", buf);
    EXPECT_EQ(0, KESTLDAPInfoGetFromConf(SZF_LDAP_NSLCD_CONF, "uri", buf, sizeof buf));
    EXPECT_EQ(ERR_NOT_FOUND, KLIBCErrGet());

    // Without a login suffix: the base DN's domain name.
    harness::WriteFile(SZF_LDAP_NSLCD_CONF, "base ou=x,dc=Corp,dc=Example\n");
    EXPECT_EQ(0, KESTLDAPLoginSuffixGet(buf, sizeof buf));
    EXPECT_STREQ("corp.example", buf);
    EXPECT_EQ(0, KESTLDAPDomainNameGet(buf, sizeof buf));
    EXPECT_STREQ("corp.example", buf);
    // A key alone on its line has an empty value.
    harness::WriteFile(SZF_LDAP_NSLCD_CONF, "base\n");
    // An empty value still counts as found, but the domain name lookup then fails because there is
    // no dc piece to build it from.
    EXPECT_EQ(1, KESTLDAPInfoGetFromConf(SZF_LDAP_NSLCD_CONF, "base", buf, sizeof buf));
    EXPECT_STREQ("", buf);
    EXPECT_EQ(-1, KESTLDAPDomainNameGet(buf, sizeof buf));

    unlink(SZF_LDAP_NSLCD_CONF);
    // A missing file gives -1 where a missing key gave 0. The login suffix fails too, since its
    // fallback, the base DN, comes from the same file.
    EXPECT_EQ(-1, KESTLDAPInfoGetFromConf(SZF_LDAP_NSLCD_CONF, "base", buf, sizeof buf));
    EXPECT_EQ(-1, KESTLDAPBaseDNGet(buf, sizeof buf));
    EXPECT_EQ(-1, KESTLDAPLoginSuffixGet(buf, sizeof buf));
}

TEST(LdapNss, Table)
{
    // The action 1 adds and 0 removes; the row with 7 shows that another number succeeds and
    // leaves the file as it was.
    struct Row {
        const char *why;
        const char *file;  // nullptr: no /etc/nsswitch.conf
        const char *db, *service;
        int action;
        const char *want;
    } rows[] = {
        {"add", "passwd: files\ngroup: files\n", "passwd", "ldap", 1, "passwd: files ldap\ngroup: files\n"},
        {"add again", "passwd: files ldap\n", "passwd", "ldap", 1, "passwd: files ldap\n"},
        {"remove", "passwd: files ldap\n", "passwd", "ldap", 0, "passwd: files\n"},
        {"a longer word is another service", "passwd: files ldapx\n", "passwd", "ldap", 0, "passwd: files ldapx\n"},
        {"add beside a longer word", "passwd: files ldapx\n", "passwd", "ldap", 1, "passwd: files ldapx ldap\n"},
        {"remove with its blanks", "shadow: files  winbind   ldap\n", "shadow", "winbind", 0, "shadow: files   ldap\n"},
        {"every equal word goes", "group: winbind files winbind\n", "group", "winbind", 0, "group: files\n"},
        {"an action is a word", "hosts: files [NOTFOUND=return] dns\n", "hosts", "dns", 0,
         "hosts: files [NOTFOUND=return]\n"},
        {"a missing line is added", "passwd: files\n", "group", "ldap", 1, "passwd: files\ngroup: ldap\n"},
        {"removing from a missing line", "passwd: files\n", "group", "ldap", 0, "passwd: files\n"},
        {"a comment is no line of the database", "#passwd: files\npasswd: compat\n", "passwd", "ldap", 1,
         "#passwd: files\npasswd: compat ldap\n"},
        {"another action", "passwd: files\n", "passwd", "ldap", 7, "passwd: files\n"},
        {"missing: copied from the defaults", nullptr, "passwd", "ldap", 1, "passwd: files ldap\ngroup: files\n"},
    };
    harness::WriteFile(SZF_NSSWITCH_CONF_DEF, "passwd: files\ngroup: files\n");
    for (const Row &r : rows) {
        // Removing the file first keeps a row from seeing the previous result, and leaves it
        // absent for the row whose file is nullptr.
        unlink(SZF_NSSWITCH_CONF);
        // Mode 0640 and group 42 differ from the 0644 and group 0 of a copied default, so the
        // checks below can tell a kept file from a newly made one.
        if (r.file) harness::WriteFile(SZF_NSSWITCH_CONF, r.file, 0640, 0, 42);
        EXPECT_EQ(0, KESTLDAPNssSet(r.db, r.service, r.action)) << r.why;
        EXPECT_EQ(r.want, harness::ReadFile(SZF_NSSWITCH_CONF)) << r.why;
        struct stat st;
        ASSERT_EQ(0, stat(SZF_NSSWITCH_CONF, &st)) << r.why;
        // The file's mode and owner stay; a copied default is root's 0644.
        EXPECT_EQ(r.file ? 0640u : 0644u, st.st_mode & 07777) << r.why;
        EXPECT_EQ(r.file ? 42u : 0u, st.st_gid) << r.why;
    }
    EXPECT_TRUE(harness::SyslogContains("File /etc/nsswitch.conf is not found, trying to copy from "
                                        "/etc.defaults/nsswitch.conf"));
    unlink(SZF_NSSWITCH_CONF);
    unlink(SZF_NSSWITCH_CONF_DEF);
    // With the default gone as well there is nothing to copy, and the call fails instead of
    // starting an empty file.
    EXPECT_EQ(-1, KESTLDAPNssSet("passwd", "ldap", 1));
    EXPECT_EQ(ERR_NOT_EXIST, KLIBCErrGet());
    EXPECT_TRUE(harness::SyslogContains("File /etc.defaults/nsswitch.conf is not found"));
    EXPECT_EQ(-1, KESTLDAPNssSet("passwd", nullptr, 1));
    EXPECT_TRUE(harness::SyslogContains("Invaild Argument (NULL != szService)=[0]"));
}

}  // namespace
