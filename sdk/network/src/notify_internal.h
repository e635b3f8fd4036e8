// Helpers shared by the notification sources (templates, mail, SMS, dispatch).
// The text helpers are pure, so the fuzz target can drive them over a buffer.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kest/plat_smtp.h"
#include "kest/szhash.h"

namespace kfile {
class PrivateTmpDir;
}

namespace knotify {

constexpr const char *kDefaultTemplateDir = "/usr/kest/kestman/webman/texts/";
constexpr const char *kCustomTemplateDir = "/usr/kest/etc/notification/";
constexpr const char *kKestInfo = "/etc/kestinfo.conf";
constexpr const char *kKestInfoDefaults = "/etc.defaults/kestinfo.conf";
constexpr size_t kTemplatePathMax = 128;

// Finds the section of one tag in a template file fed line by line (each line
// with its line break, as read).
class SectionScanner {
public:
    explicit SectionScanner(std::string_view tag) : tag_(tag) {}
    enum Step { kBefore, kLine, kEnd };
    // kBefore: not yet in the section (the tag's own header included); kLine:
    // a line of the section; kEnd: the section ended at this line.
    Step Feed(std::string_view line);
    bool Found() const { return found_; }

private:
    std::string_view tag_;
    bool found_ = false;
};
// A header: '[' first, at least 3 bytes with its line break.
bool IsHeaderLine(std::string_view line);
// The tag a header names: between the '[' and the line's last ']'. False
// without a ']'.
bool HeaderTag(std::string_view line, std::string_view *tag);

// Trailing blanks, tabs, CR and LF removed.
std::string_view TrimTail(std::string_view s);

// Splits a filled mail section into subject and body. "Subject:" and
// "Category:" count only at the start of a line. False for a text without a
// subject line ended by a line break.
bool MailSplit(std::string_view text, std::string *subject, std::string *body);

// The customised reader over a file's lines: the subject after the first
// "Subject: " of its trimmed line (a later one replaces it), then every
// further line as read, appended while the body holds fewer than cbBody - 1
// bytes.
class CustomContent {
public:
    CustomContent(std::string_view tag, size_t cbSubject, size_t cbBody)
        : scan_(tag), cbSubject_(cbSubject), cbBody_(cbBody)
    {
    }
    // False once the section has ended.
    bool Feed(std::string_view line);
    bool Found() const { return scan_.Found(); }
    bool SawSubject() const { return seenSubject_; }
    const std::string &Subject() const { return subject_; }
    const std::string &Body() const { return body_; }

private:
    SectionScanner scan_;
    size_t cbSubject_, cbBody_;
    bool seenSubject_ = false;
    std::string subject_, body_;
};

// The SMS text of one section line: what follows its first "Subject: ", line
// break included; false for a line without one.
bool SmsLineText(std::string_view line, std::string_view *text);

using TagList = std::vector<std::pair<std::string, std::string>>;
// One pass over the text: at each position the tags are tried in order and the
// first whose key stands there is replaced by its value, with CR and LF made
// blanks; a value is never scanned again. Empty keys are skipped.
std::string FillTags(std::string_view text, const TagList &tags);
// The SMS form of a filled text: every blank becomes the separator, every
// line break ("\n", or "\r\n") goes.
std::string SmsJoin(std::string_view text, std::string_view sep);

// The hash's pairs in its enumeration order; false when a key has no value or
// memory ran out (error record set).
bool HashTags(const KLIBSZHASH *pHash, TagList *tags);

enum class Channel { kMail, kSms };
// Sets the six built-in tags of the channel into the hash; 0 or -1 (error
// record set, failure logged).
int SetBuiltinTags(KLIBSZHASH **ppHash, Channel channel);
// Reads the file, fills the tags of the hash in one pass (SMS: joined with the
// separator), writes it back through the rewrite mechanism; 0 or -1.
int FillFile(const char *szFile, const KLIBSZHASH *pHash, const char *szSep);

// The host name up to its first blank, '.' or tab.
std::string ShortHostname();
// 1 to 7 ASCII letters.
bool LanguageValid(const char *szLang);
// Removes a temporary file on scope exit once it was made.
struct TempGuard {
    const char *name;
    bool made = false;
    ~TempGuard();
};

// Where a failure line of the template readers is logged from: the caller's
// source and line, in the mail form "%s (%d) " or the SMS form "%s:%d ".
struct LogAt {
    const char *src;
    int line;
    bool colon;
};
void LogLine(const LogAt &at, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Makes the private folder "<szPrefix>.<pid>.XXXXXX" (removing those that
// processes now gone left) and the name of a temporary file in it
// ("<base of szPrefix>.XXXXXX", for CopySection), with the guard pointing at
// it. False after the open failure's log (error record set).
bool PrivateTemp(const LogAt &at, const char *szPrefix, kfile::PrivateTmpDir *dir, std::string *name,
                 TempGuard *tmp);
// Copies the tag's section of the template file into a new temporary file
// made from szTmp (tmp->made set): mail lines trimmed and ended by "\n", SMS
// lines as their text after "Subject: " (other lines skipped). False after
// the logs of the open and write failures (error record set).
bool CopySection(const LogAt &at, const std::string &path, bool pathFits, const char *szTag, bool sms,
                 char *szTmp, TempGuard *tmp);
// Reads the filled temporary file whole; false after the logs of its
// failures (the mail form also reports a short read through the callback).
bool ReadTemp(const LogAt &at, const char *szTmp, std::string *text);

// A heap copy of the text into the field; false (ERR_OUT_OF_MEMORY) when
// none could be made.
bool DupText(char **pField, const char *szValue);
// Replaces a heap text field with a copy; 0, or -1 (error record set).
int ReplaceText(char **pField, const char *szValue);
// Starts a detached child (logging a failed fork): true in the child, which
// has closed the inherited lock streams and must end with _exit(0); false in
// the caller.
bool DetachChild();

// Frees with free() what a KESTSMTP record points to and clears it: the
// texts and nodes are malloc'd by their owner's rule.
void SmtpRecordRelease(KESTSMTP *pSmtp);

// ---- Push-service transport ----
// The HTTP status of the final response in a header file's text (interim 1xx
// responses skipped): false with the text after the first word (for the log)
// when a status line lacks its second word or there is none.
bool HttpStatus(std::string_view headers, int *status, std::string *rest);
// The reply: the first line of the output that is not exactly "\n", cut to
// cb - 1 bytes as fgets reads it; false when there is none.
bool ReplyLine(std::string_view out, size_t cb, std::string *reply);

// ---- SMS ----
// Percent-encoding: A-Z a-z 0-9 - . _ ~ kept, every other byte %XX.
std::string UrlEncode(std::string_view s);
// The text encoded piece by piece between occurrences of the separator, which
// stays as it stands.
std::string UrlEncodeText(std::string_view text, std::string_view sep);
// Replaces the first occurrence of the placeholder; false when it is absent
// or the result would exceed kSmsUrlMax bytes.
constexpr size_t kSmsUrlMax = 8192;
bool ReplaceFirst(std::string *url, std::string_view placeholder, std::string_view value);
// Opens a last-send-time file (never through a link, one of ours with one
// link, else made anew) and locks it exclusively with the retry (10 ms, at
// most 150 more tries). kOpened (fd set), kOpenFailed or kLockFailed.
enum TimeFileResult { kOpened, kOpenFailed, kLockFailed };
TimeFileResult TimeFileOpenLocked(const char *szPath, int *pFd);
// Truncates and writes the time ("%ld"); false on failure.
bool TimeFileWrite(int fd, long t);

// ---- Push notifications ----
// A name or value of the event content: JSON-escaped ('"', '\', control
// bytes as \uXXXX).
std::string JsonText(std::string_view s);
// A key or value of a push-service form: '%', '&', '+' and '=' as %25, %26,
// %2B, %3D (the bytes a form decoder changes or splits at), the rest as it is.
std::string FormText(std::string_view s);
// The member name of a tag: "%NAME%" gives NAME; any other key is used whole.
std::string MemberName(std::string_view key);
// The event content: "{" + head (already escaped), a member per tag, the
// extra members, "}".
std::string EventContent(std::string_view head, const TagList &tags, const TagList &extra);
// The interval text of a reply: after its first ':' up to the next '}',
// trimmed; kept only as 1 to 7 digits (else ""). False when a piece is missing.
bool SendingInterval(std::string_view reply, std::string *out);
// Writes a kestinfo key ("%s=\"%s\"\n") under the kestinfo lock (2054, 5 s).
bool KestinfoSet(const char *szKey, const char *szValue);
// "tvb_version" from the build number of /etc.defaults/VERSION; false when absent.
bool SetBuildVersion(KLIBSZHASH **ppHash);
// "tvb_token" from the device token; false on failure.
bool SetToken(KLIBSZHASH **ppHash);
// One instant-messaging service of the push service.
struct PushService {
    const char *name;      // "msn", "skype"
    const char *function;  // for the wrong-parameter log
    const char *flagKey, *accountKey, *update, *cancel;
};
inline constexpr PushService kMsn = {"msn", "KESTPushserviceUpdateMsnAccount", "pushservice_msn_account_updated",
                                     "pushservice_msn_account", "update_msn_account", "cancel_msn_account"};
inline constexpr PushService kSkype = {"skype", "KESTPushserviceUpdateSkypeAccount",
                                       "pushservice_skype_account_updated", "pushservice_skype_account",
                                       "update_skype_account", "cancel_skype_account"};
// One registration: its flag "no", the request's fields (false after their
// log), the post to the script, the success text, the flag "yes". 0, or -1
// after the logs ("Failed to update <what> to KNS server ...").
int PushRegistration(const char *szScript, const char *szFlag, const char *szWhat,
                     const std::function<bool(KLIBSZHASH **)> &fields, char *szReply, int cbReply);
int PushAccountUpdate(const PushService &svc, const char *szAccount, const char *szCategory, char *szReply,
                      int cbReply);

} // namespace knotify
