// Helpers shared by the account sources: the id parser, the effective-uid
// switch, and the line parsers of the account files (pure, so they can be fuzzed).
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kest/bdb.h"

struct _tag_KLIBBDB_;

namespace kacct {

// 1 when the tree holds the key (cbKey bytes without the NUL); with szName,
// the stored name (the value up to its first ':') copied there, else 0 with
// ERR_BAD_FORMAT or ERR_BUFFER_TOO_SMALL and an empty buffer. Absent: 0 with
// errNotFound.
int CheckExists(struct _tag_KLIBBDB_ *pTree, const char *szKey, int cbKey, char *szName, int cbName,
                unsigned errNotFound);

// An id as the appliance's 32-bit strtoul reads it: blanks, an optional sign,
// decimal digits (what follows them is ignored); "-1" is 0xFFFFFFFF. False
// (ERR_BAD_FORMAT) when no digit comes first or the value leaves 32 bits.
bool IdParse(std::string_view text, uint32_t *id);

// Switches the effective uid to 0 while alive (when it is not 0), and back.
class EuidRoot {
public:
    EuidRoot();
    ~EuidRoot();
    EuidRoot(const EuidRoot &) = delete;
    EuidRoot &operator=(const EuidRoot &) = delete;

private:
    uid_t saved_;
    bool switched_ = false;
};

// Keeps the error record of a failure while cleanup code runs.
class ErrKeep {
public:
    ErrKeep();
    ~ErrKeep();
    ErrKeep(const ErrKeep &) = delete;
    ErrKeep &operator=(const ErrKeep &) = delete;

private:
    unsigned code_;
    const char *file_;
    int line_;
};

// The line without its final "\n" or "\r\n".
std::string_view LineCut(std::string_view line);

// A passwd line: false (skip) when it has fewer than three ':' fields before
// the uid's end; else *name is the first field and *uidText the third.
bool PasswdLineSplit(std::string_view line, std::string_view *name, std::string_view *uidText);

// The number n of a kestuser.conf header line "#$_@UID__INDEX@_$n$"; false
// when the line carries none.
bool UidIndexParse(std::string_view line, long *n);

// The number at the start of rest (an optional sign, decimal digits) of an
// index line; *pfEnded when '$' follows it. False when no digit comes or the
// number is far outside any id range.
bool IndexNumber(std::string_view rest, long *n, bool *pfEnded);

// The highest id key ("%016u") of an id tree, metadata skipped: 0 with *pId,
// 1 when the tree holds no id, -1 (ERR_UNKNOWN, ERR_DB_GET, ERR_BAD_FORMAT).
int LastIdGet(struct _tag_KLIBBDB_ *pTree, uint32_t *pId);

// Whether a name tree is marked stale (its "#KEST@SYNC@TIME" 0 or unreadable):
// then true with ERR_BAD_FORMAT, and no dump may write from the database.
bool MarkedStale(struct _tag_KLIBBDB_ *pName);
// The name-tree stamp of a database being written: no account file has that
// time, so an open that finds it (the writer was killed) rebuilds from the
// files; unlike 0 it lets this writer's own dump run.
inline constexpr time_t kStampWriting = 1;
// Stamps the name tree kStampWriting (flushed) before a tree write, unless it
// is already so or marked stale. False when the stamp cannot be written.
// The stamp it replaced is kept for this handle: once the caller says the
// write finished (WriteDone), closing the trees puts it back after every
// other tree is closed, so a later open trusts the trees again; a write that
// failed or never said so leaves the mark, and the next open rebuilds.
bool MarkWriting(struct _tag_KLIBBDB_ *pName);
void WriteDone(struct _tag_KLIBBDB_ *pName);
// For a tree about to be closed: true, with the stamp to put back, when it
// still holds a finished write's mark (a stamp set since stands). The kept
// stamp goes either way.
bool WriteFinished(struct _tag_KLIBBDB_ *pTree, std::string *pSaved);
// fsync of a folder, so that renames in it survive a power cut.
void SyncDir(const char *szDir);

// A dump's sealed temporaries and their targets, renamed in the order given.
struct DumpPair {
    const char *tmp, *target;
};
// Written once a dump's temporaries are sealed, before the first rename: the
// content of each temporary and of each target (size and SHA-256, or absent),
// then each target kept at "<target>.dump-old" (a second link, else a copy)
// so that a dump stopped half-way can be taken back whole: no kept file is
// ever there without its mark. Replaced whole
// (never torn). False (logged, ERR_OPEN_FAILED) when it cannot be written;
// then nothing may be renamed.
bool DumpMarkWrite(const char *szMark, const DumpPair *pairs, size_t n);
// A regular file's size and SHA-256 (64 lower-case hex digits), read without
// following a link; false when it cannot be read (errno says why).
bool FileSha256(const char *szPath, uint64_t *pSize, std::string *pHex);
// After every rename of the dump: the kept old files removed, the folders
// synced, then the mark removed.
void DumpMarkDone(const char *szMark, const DumpPair *pairs, size_t n);
// A dump whose rename failed: the targets already replaced are put back from
// the kept old files, the temporaries and the mark go. False when a target
// could not be put back (the mark stays for the next settle).
bool DumpMarkTakeBack(const char *szSrc, const char *szMark, const DumpPair *pairs, size_t n);
// Settles a dump that left its mark, to the files wholly old or wholly new:
// finished when every target not yet replaced still holds the content
// recorded and its temporary the sealed one (whatever its mode, times or
// device say); otherwise taken back (DumpMarkTakeBack's way). A mark of an
// earlier build (empty, or file states) records no contents: its remaining
// temporaries, sealed before it, are renamed as that build did. szSrc names
// the caller's source in the logs. True when there was no mark or it is
// settled; false when a file could not be renamed either way (logged,
// ERR_RENAME_FAILED; the mark stays).
bool DumpMarkSettle(const char *szSrc, const char *szMark, const DumpPair *pairs, size_t n);

// Build steps: a record put (a failure logged) and the upper-cased key of a
// name (a failure logged); false on failure.
bool BuildPut(struct _tag_KLIBBDB_ *pTree, const void *key, size_t cbKey, const void *value, size_t cbValue);
bool BuildUpper(std::string_view name, std::string *key, size_t cb);

// A ':'-keyed line: its first field; false when the line has no ':'.
bool KeyedLineSplit(std::string_view line, std::string_view *key);

// A domain or LDAP list line (line end "\n" or "\r\n" cut): the name is the
// text before the last ':' or the whole line. False when the name is empty,
// holds ':' or a control character.
bool ListLineName(std::string_view line, std::string_view *name);

// Fields of a privilege line, ':'-separated, empty ones kept.
template <class F>
void FieldsEach(std::string_view line, F f)
{
    for (;;) {
        size_t c = line.find(':');
        f(line.substr(0, c));
        if (c == std::string_view::npos) break;
        line.remove_prefix(c + 1);
    }
}

// Well-formed UTF-8: no stray continuation, overlong form, surrogate or value
// above U+10FFFF.
bool Utf8Valid(const char *sz);

// The shape shared by local user and group names: not empty, no blank or '-'
// first, no blank last, well-formed UTF-8, and every ASCII byte a letter, a
// digit, '-', '.', '_' or a blank. Its length in code points into *pcChars.
bool NameShapeOk(const char *szName, int *pcChars);

// The text cut at ','; each entry with its blanks cut when fTrim.
void CommaSplit(std::string_view text, bool fTrim, std::vector<std::string_view> *out);

// The upper-cased UTF-8 name into key; false when it fails or is cb bytes or
// longer (the key buffers of the database code).
bool UpperKey(const char *szName, std::string *key, size_t cb = 492);

// Keys looked up by text, for the dumps that join several trees: an open
// table of indexes, its keys kept by the caller (Key(i) gives key i). The
// first of equal keys answers.
class KeyIndex {
public:
    template <class KeyOf> void Build(size_t n, KeyOf key)
    {
        size_t cap = 16;
        while (cap < 2 * n) cap *= 2;
        slots_.assign(cap, 0);
        for (size_t i = 0; i < n; ++i) {
            const std::string_view k = key(i);
            for (size_t at = Hash(k) & (cap - 1);; at = (at + 1) & (cap - 1)) {
                if (slots_[at] == 0) {
                    slots_[at] = i + 1;
                    break;
                }
                if (key(slots_[at] - 1) == k) break;
            }
        }
    }
    // The index of the key, or -1.
    template <class KeyOf> long Find(std::string_view k, KeyOf key) const
    {
        if (slots_.empty()) return -1;
        const size_t mask = slots_.size() - 1;
        for (size_t at = Hash(k) & mask; slots_[at] != 0; at = (at + 1) & mask)
            if (key(slots_[at] - 1) == k) return long(slots_[at] - 1);
        return -1;
    }

private:
    static size_t Hash(std::string_view k) { return std::hash<std::string_view>{}(k); }
    std::vector<size_t> slots_;  // index + 1; 0 is free
};

// The names whose accounts the library removed from a database (a delete, or
// the old name of a rename) since its last dump, kept as metadata records of
// its name tree, one a name: the dump drops their lines, which would otherwise
// stay as lines the database never held. A rebuild starts without them (the
// files it reads are the truth), and a finished dump forgets them.
class GoneNames {
public:
    // Adds a name (the database's own spelling): false when it cannot be stored.
    static bool Add(struct _tag_KLIBBDB_ *pName, std::string_view name);
    // Forgets every name (after a dump that wrote all its files).
    static void Clear(struct _tag_KLIBBDB_ *pName);
    // Reads the names; keyOf gives a name's database key (false: none).
    // False when the record cannot be read.
    bool Load(struct _tag_KLIBBDB_ *pName, const std::function<bool(std::string_view, std::string *)> &keyOf);
    bool Name(std::string_view name) const;
    bool Key(std::string_view key) const;

private:
    std::vector<std::string> names_, keys_;
};

// The lines of an account file around the entries its dump writes from the
// database. An entry is written once, in the place of the first line of its
// own name; every other line of that exact name goes (logged), and so does
// the line of an entry the tree holds but the dump does not write (a
// description without its group). A line of a name the library removed goes,
// and so does a line of its key that no entry holds any more (a case twin of
// a deleted account, logged). Every other line stays unchanged in its place,
// after the entry that stood before it (or at the top): comments, blank
// lines, lines the builds skip, names of another account type, accounts the
// database never took in, and a case twin of an entry (another account).
class CarriedLines {
public:
    // kDrop: a line the dump writes itself (a header); kOther: no account's
    // line; kEntry: an account's line, *key its database key and *name its
    // name as written.
    enum Kind { kDrop, kOther, kEntry };
    // Reads the file (a missing one carries nothing); entry(key, &name) says
    // whether the tree holds an entry of the key (-1 it does not), under which
    // name, and whether the dump writes it (1) or not (0). False when the
    // file cannot be read (the error record set).
    template <class Classify, class Entry>
    bool Load(const char *szPath, Classify classify, Entry entry, const GoneNames &gone)
    {
        if (!Read(szPath)) return false;
        std::string key;
        for (size_t i = 0; i < lines_.size(); ++i) {
            key.clear();
            std::string_view name;
            const Kind kind = classify(lines_[i].text, &key, &name);
            lines_[i].kind = kind;
            if (kind == kEntry) {
                lines_[i].key = keys_.size();
                lines_[i].name = name;
                keys_.push_back(key);
            }
        }
        Place(szPath, [&](size_t k, std::string_view *pName) { return int(entry(std::string_view(keys_[k]), pName)); },
              gone);
        return true;
    }
    // The lines that stood before every written entry.
    bool PutHead(FILE *fp) { return Put(fp, 0); }
    // The lines that go just after the key's entry (once).
    bool PutAfter(FILE *fp, std::string_view key) { return Put(fp, Group(key)); }
    // Whatever was not put yet (an entry the dump did not reach after all).
    bool PutRest(FILE *fp);

private:
    struct Line {
        std::string_view text;  // without its "\n", a "\r" kept
        Kind kind = kOther;
        size_t key = 0;         // kEntry: its index in keys_
        std::string_view name;  // kEntry: the name as written
    };
    bool Read(const char *szPath);
    void Place(const char *szPath, const std::function<int(size_t, std::string_view *)> &entry,
               const GoneNames &gone);
    // The group of a written key's entry; npos when none. A dump asks in the
    // order of the file it rewrites: the last group and the one after it are
    // tried before the index.
    size_t Group(std::string_view key);
    bool Put(FILE *fp, size_t group);

    std::string text_;
    std::vector<Line> lines_;
    std::vector<std::string> keys_;            // of the entry lines, in file order
    std::vector<std::string_view> groupKeys_;  // each group's entry key (group 0, the top: none)
    KeyIndex index_;                           // groupKeys_ by text
    std::vector<std::vector<size_t>> after_;   // line indexes per group
    std::vector<bool> put_;
    size_t last_ = 0;  // the group answered last (0: none yet)
};

// A cursor walk's read buffers, reused from record to record, freed when the
// walk's scope ends.
struct WalkBuffers {
    char **k, **v;
    ~WalkBuffers()
    {
        KLIBCBdbFree(*k);
        KLIBCBdbFree(*v);
    }
};

} // namespace kacct
