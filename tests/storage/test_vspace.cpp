// Virtual-space layers: the entry text, the status file /tmp/vspace_layer.status
// with its lock and archive, the table lookups and the space uuid.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "kill_point.h"
#include "kest/err.h"
#include "kest/plat_time.h"
#include "kest/vspace.h"
#include "lvm_fixture.h"
#include "storage_fixture.h"
#include "vspace_fixture.h"

using namespace storage_test;

namespace {

// The path macros are kept as strings so that they can be joined with + into shell commands and
// messages; calls that want a C string take c_str().
const std::string kStatus = VSPACE_LAYER_STATUS_FILE;
const std::string kArchive = VSPACE_LAYER_ARCHIVE_FILE;

// Five spaces: a snapshot origin, a flash cache under HA, a line without
// quotes, a damaged line, and a last line without its newline.
const std::string kFixture =
    "uuid-md2=\"SPACE:/dev/md2,SNAPSHOT_ORG:/dev/mapper/md2-origin,REFERENCE:/volume1\"\n"
    "# comment\n"
    "uuid-vg1=\"SPACE:/dev/vg1/volume_1,FCACHE:/dev/mapper/cachedev_1,HA:/dev/drbd1,REFERENCE:/volume2\"\n"
    "noquote=SPACE:/dev/md3,FCACHE:/dev/x,REFERENCE:/volume3\n"
    "uuid-bad=\"SPACE:/dev/md4,BROKEN,REFERENCE:/volume4\"\n"
    "uuid-last=\"SPACE:/dev/md5,HA:/dev/drbd5,REFERENCE:/volume5\"";

// Flattens a layer list into one string, "type name=value;" per item in list order, so that one
// assertion covers count, order, types and text. A null list gives "", which is what the refused
// entries expect.
std::string ListText(const VSPACE_LAYER_ENTRY *e)
{
    std::string s;
    for (; e != nullptr; e = e->next) s += std::to_string(e->type) + " " + e->name + "=" + e->value + ";";
    return s;
}

// The log of pauses kept under KPLAT_DIR. The lock test reads it to count the waits and their
// length without spending that time.
std::string Sleeps() { return harness::ReadFile(KPLAT_DIR "/sleeps"); }

}  // namespace

// Drives the parser and the formatter from two tables, then feeds the formatter's own output back
// through the parser, so that a change to the text form on one side only is caught.
TEST(VSpaceEntry, ParseFormatAndBack)
{
    // SPACE and REFERENCE carry type -1 as well: they name the two ends of the stack and are not
    // layers. FCACHE is 1, SNAPSHOT_ORG 2 and HA 4. An empty value, as in "FCACHE:", is accepted,
    // while an item without ':' is not.
    const struct {
        const char *text;
        int result;
        const char *list;  // the list form
    } parses[] = {
        {"SPACE:/dev/md2,SNAPSHOT_ORG:/dev/mapper/vol1-origin,REFERENCE:/volume1", 0,
         "-1 SPACE=/dev/md2;2 SNAPSHOT_ORG=/dev/mapper/vol1-origin;-1 REFERENCE=/volume1;"},
        // Split at the first ':'; unknown names are kept with type -1.
        {"SPACE:/dev/md2,FOO:x:y,HA:/dev/drbd1,FCACHE:", 0,
         "-1 SPACE=/dev/md2;-1 FOO=x:y;4 HA=/dev/drbd1;1 FCACHE=;"},
        // A damaged item refuses the whole entry: written back cut it would lose REFERENCE.
        {"SPACE:/dev/md2,BROKEN,REFERENCE:/volume1", -1, ""},
        {"SPACE:/dev/md2,,REFERENCE:/volume1", -1, ""},
        {"", -1, ""},
    };
    for (const auto &p : parses) {
        Hash h;
        // Starts as an invalid address, not null, so that a refused entry passes only if the
        // parser itself sets the list to null. A pointer left as it was would be followed by
        // ListText.
        VSPACE_LAYER_ENTRY *list = reinterpret_cast<VSPACE_LAYER_ENTRY *>(0x1);
        ResetErr();
        EXPECT_EQ(KESTVirtualSpaceLayerEntryParse(p.text, &h.p, &list), p.result) << p.text;
        EXPECT_EQ(ListText(list), p.list) << p.text;
        if (p.result < 0) {
            EXPECT_EQ(KLIBCErrGet(), ERR_BAD_FORMAT) << p.text;
        }
        // Runs for the refused entries too, where the list is null, so the free function has to
        // accept null.
        KESTVirtualSpaceLayerEntryFree(list);
    }
    EXPECT_TRUE(harness::SyslogContains("bad entry [BROKEN]"));
    Hash unused;
    EXPECT_EQ(KESTVirtualSpaceLayerEntryParse(nullptr, &unused.p, nullptr), -1);
    // The two out-parameters are optional, but a pointer to a null hash is refused: the parser
    // fills a hash and does not create one. Passing no hash pointer at all is fine, and then the
    // text is only checked.
    KLIBSZHASH *none = nullptr;
    EXPECT_EQ(KESTVirtualSpaceLayerEntryParse("SPACE:x", &none, nullptr), -1);
    EXPECT_EQ(KESTVirtualSpaceLayerEntryParse("SPACE:x", nullptr, nullptr), 0);

    // The items are set in mixed order and come out in a fixed one: SPACE, FCACHE, HA,
    // SNAPSHOT_ORG, REFERENCE. Keys outside these five are left out, so OTHER alone gives no text.
    // A value holding a comma, a quote or a newline refuses the whole entry, since the line could
    // not be read back.
    const struct {
        std::vector<std::pair<const char *, const char *>> items;  // in the order set
        const char *text;  // nullptr: no text
    } formats[] = {
        {{{"REFERENCE", "/volume1"}, {"HA", "/dev/drbd1"}, {"SNAPSHOT_ORG", "/dev/o"}, {"SPACE", "/dev/md2"},
          {"FCACHE", "/dev/c"}},
         "SPACE:/dev/md2,FCACHE:/dev/c,HA:/dev/drbd1,SNAPSHOT_ORG:/dev/o,REFERENCE:/volume1"},
        {{{"REFERENCE", "/volume1"}, {"FCACHE", "/dev/c"}}, "FCACHE:/dev/c,REFERENCE:/volume1"},
        {{{"SPACE", "/dev/md2"}, {"OTHER", "x"}}, "SPACE:/dev/md2"},
        {{{"OTHER", "x"}}, nullptr},
        {{}, nullptr},
        {{{"SPACE", "/dev/md2"}, {"HA", "/dev/a,b"}}, nullptr},   // would split
        {{{"SPACE", "/dev/md2"}, {"HA", "/dev/a\"b"}}, nullptr},  // would end the line's quote
        {{{"SPACE", "/dev/md2\n"}}, nullptr},
    };
    for (const auto &f : formats) {
        Hash h;
        for (const auto &[k, v] : f.items) h.Set(k, v);
        char *text = KESTVirtualSpaceLayerEntryToStr(h.p);
        if (f.text == nullptr) {
            EXPECT_EQ(text, nullptr) << (text ? text : "");
        } else {
            ASSERT_NE(text, nullptr) << f.text;
            EXPECT_STREQ(text, f.text);
            // The round trip: text to hash to text has to give the same bytes, or rewriting an
            // unchanged line in the status file would alter it.
            Hash back;
            EXPECT_EQ(KESTVirtualSpaceLayerEntryParse(text, &back.p, nullptr), 0);
            char *again = KESTVirtualSpaceLayerEntryToStr(back.p);
            EXPECT_STREQ(again, text);
            free(again);
        }
        // The text belongs to the caller. For rows without text this is free(nullptr), which does
        // nothing.
        free(text);
    }
    EXPECT_EQ(KESTVirtualSpaceLayerEntryToStr(nullptr), nullptr);
}

// Checks the lookups that work on a hash alone, with no status file: the device of one layer, the
// topmost device, the device beneath a layer, and the table of names and operations.
TEST(VSpaceEntry, TableLookups)
{
    // Three stacks: one with all layers, one with only the cache above the space, and one without
    // SPACE. From the bottom up the order is SPACE, FCACHE, HA, SNAPSHOT_ORG. That is not the
    // order of the type numbers: HA is 4 yet lies under SNAPSHOT_ORG, which is 2.
    Hash full;
    full.Set("SPACE", "/dev/md2").Set("FCACHE", "/dev/c").Set("HA", "/dev/h").Set("SNAPSHOT_ORG", "/dev/o");
    Hash low;
    low.Set("SPACE", "/dev/md2").Set("FCACHE", "/dev/c");
    Hash bare;
    bare.Set("REFERENCE", "/volume1");
    // The "under" lookup does not need the asked layer to be present. For SNAPSHOT_ORG in the low
    // stack it passes over the absent HA and answers the cache, /dev/c. For type 8, which has no
    // place in the stack, it answers SPACE, /dev/md2. Without SPACE it fails.
    const struct {
        const char *what;
        const Hash &h;
        uint32_t type;
        const char *dev, *top, *under;  // nullptr: -1
    } rows[] = {
        {"full, FCACHE", full, VSPACE_LAYER_FCACHE, "/dev/c", "/dev/o", "/dev/md2"},
        {"full, HA", full, VSPACE_LAYER_HA, "/dev/h", "/dev/o", "/dev/c"},  // the cache under it
        {"full, SNAPSHOT_ORG", full, VSPACE_LAYER_SNAPSHOT_ORG, "/dev/o", "/dev/o", "/dev/h"},
        {"low, SNAPSHOT_ORG", low, VSPACE_LAYER_SNAPSHOT_ORG, nullptr, "/dev/c", "/dev/c"},
        {"low, unknown type", low, 8, nullptr, "/dev/c", "/dev/md2"},
        {"no SPACE", bare, VSPACE_LAYER_HA, nullptr, nullptr, nullptr},
    };
    for (const auto &r : rows) {
        char out[128];
        // Takes out by reference and looks at it only on success. The lookup runs while the
        // arguments are evaluated, so out already holds that call's answer here and must be
        // compared before the next call overwrites it.
        auto check = [&](int rc, const char *want, const char *fn) {
            if (want == nullptr) {
                EXPECT_EQ(rc, -1) << r.what << " " << fn;
            } else {
                EXPECT_EQ(rc, 0) << r.what << " " << fn;
                EXPECT_STREQ(out, want) << r.what << " " << fn;
            }
        };
        check(VSpaceLayerDevGet(r.h.p, r.type, out, sizeof out), r.dev, "dev");
        check(VSpaceTopLayerDevGet(r.h.p, out, sizeof out), r.top, "top");
        check(VSpaceLayerUnderDevGet(r.type, r.h.p, out, sizeof out), r.under, "under");
    }
    // "/dev/h" needs 7 bytes with its terminator, so 4 are too few and the call has to fail. A
    // shortened path could name another device.
    char small[4];
    EXPECT_EQ(VSpaceLayerDevGet(full.p, VSPACE_LAYER_HA, small, sizeof small), -1);  // never cut
    EXPECT_EQ(VSpaceLayerDevGet(nullptr, VSPACE_LAYER_HA, small, sizeof small), -1);
    EXPECT_TRUE(harness::SyslogContains("BAD PARAMETERS"));
    // Left by the "no SPACE" row, which asks about HA, type 4.
    EXPECT_TRUE(harness::SyslogContains("Failed to load [SPACE] for layer [4]"));
    EXPECT_STREQ(VSpaceLayerNameGet(VSPACE_LAYER_SNAPSHOT_ORG), "SNAPSHOT_ORG");
    // An ASSERT, because the next lines dereference the result.
    ASSERT_NE(VSpaceLayerOpGet(VSPACE_LAYER_HA), nullptr);
    EXPECT_EQ(VSpaceLayerOpGet(VSPACE_LAYER_HA)->Create, &HA_Create);
    EXPECT_EQ(VSpaceLayerOpGet(VSPACE_LAYER_HA)->Change, nullptr);  // a slot the row leaves empty
    // 3 is the sum of FCACHE (1) and SNAPSHOT_ORG (2). The type is matched as a whole value, not
    // as a mask, so no row answers.
    EXPECT_EQ(VSpaceLayerOpGet(3), nullptr);
    EXPECT_TRUE(harness::SyslogContains("Not found implementation of 3"));

    // A hash without SPACE is no error here: the call returns 0 and leaves the record's device as
    // it was. With the full stack the same record gets the topmost device and the snapshot origin,
    // which are both /dev/o.
    SPACE_INFO space{};
    strcpy(space.top_layer_device, "kept");
    EXPECT_EQ(VSpaceInfoDevFill(bare.p, &space), 0);
    EXPECT_STREQ(space.top_layer_device, "kept");
    EXPECT_EQ(VSpaceInfoDevFill(full.p, &space), 0);
    EXPECT_STREQ(space.top_layer_device, "/dev/o");
    EXPECT_STREQ(space.snapshot_origin_device, "/dev/o");
}

// Runs the readers first without a file and then on the five-line fixture. The error codes matter
// as much as the results, since callers use them to tell "no such line" from "no such layer" and
// from a damaged line.
TEST(VSpaceStatus, ReadByUuidDeviceLayerAndSpace)
{
    // Missing file: every reader answers "no layers".
    Hash h;
    // The key holds a uuid and a device, and one of them is enough. The path key further down is
    // built the same way from a reference and a device.
    VSPACE_LAYER_KEY byUuid{"uuid-md2", nullptr};
    // Clears the last error so that the code read below can only come from the call under test.
    ResetErr();
    EXPECT_EQ(KESTVirtualSpaceLayerGet(kStatus.c_str(), &byUuid, &h.p, nullptr), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_NOT_FOUND);
    char out[128];
    VSPACE_LAYER_PATH_KEY ref1{"/volume1", nullptr};
    EXPECT_EQ(KESTVirtualSpaceLayerPathGet(VSPACE_LAYER_SNAPSHOT_ORG, &ref1, out, sizeof out), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_NOT_FOUND);
    EXPECT_EQ(KESTVirtualSpaceLayerSpacePathGet("/dev/drbd1", out, sizeof out), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_NOT_FOUND);

    // Mode 0644 matters: a status file that group or others may write is refused by the readers.
    harness::WriteFile(kStatus, kFixture, 0644);
    // Lookup by device needs the whole SPACE value: "/dev/vg1/volume" is only the start of
    // "/dev/vg1/volume_1" and must not match. The unquoted line is not found by its device, and
    // the damaged line is found by its uuid but then fails as badly formed. err is only compared
    // when the result is -1.
    const struct {
        const char *uuid, *device;
        int result;
        unsigned err;
        const char *space = nullptr, *reference = nullptr;
    } gets[] = {
        {"uuid-md2", nullptr, 0, 0, "/dev/md2", "/volume1"},
        {nullptr, "/dev/md2", 0, 0, "/dev/md2", "/volume1"},
        {"uuid-last", nullptr, 0, 0, "/dev/md5", "/volume5"},
        {nullptr, "/dev/md5", 0, 0, "/dev/md5", "/volume5"},  // last line without newline
        {nullptr, "/dev/vg1/volume", -1, ERR_NOT_FOUND},      // SPACE only up to the ','
        {nullptr, "/dev/md3", -1, ERR_NOT_FOUND},             // no =" on its line
        {"nope", nullptr, -1, ERR_NOT_FOUND},
        {"uuid-bad", nullptr, -1, ERR_BAD_FORMAT},
        {"uuid-md2", "/dev/md5", 0, 0, "/dev/md2", "/volume1"},  // the uuid wins
    };
    for (const auto &g : gets) {
        Hash got;
        VSPACE_LAYER_KEY key{g.uuid, g.device};
        ResetErr();
        EXPECT_EQ(KESTVirtualSpaceLayerGet(kStatus.c_str(), &key, &got.p, nullptr), g.result)
            << (g.uuid ? g.uuid : g.device);
        if (g.result == 0) {
            EXPECT_EQ(got.Get("SPACE"), g.space);
            EXPECT_EQ(got.Get("REFERENCE"), g.reference);
        } else {
            EXPECT_EQ(KLIBCErrGet(), g.err) << (g.uuid ? g.uuid : g.device);
        }
    }
    // Asks for the list without a hash, so each output can be had alone. The caller frees the
    // list.
    VSPACE_LAYER_ENTRY *list = nullptr;
    VSPACE_LAYER_KEY vg1{"uuid-vg1", nullptr};
    EXPECT_EQ(KESTVirtualSpaceLayerGet(kStatus.c_str(), &vg1, nullptr, &list), 0);
    EXPECT_EQ(ListText(list), "-1 SPACE=/dev/vg1/volume_1;1 FCACHE=/dev/mapper/cachedev_1;4 HA=/dev/drbd1;"
                              "-1 REFERENCE=/volume2;");
    KESTVirtualSpaceLayerEntryFree(list);

    // Two failures are kept apart. When the space's line exists but lacks the layer, as FCACHE of
    // /volume1, the error is ERR_NOT_FOUND. When no usable line matches, it is ERR_NO_DEVICE. This
    // lookup also reads the line without quotes, which the lookup by uuid or device above does
    // not: /volume3 gives /dev/x.
    const struct {
        uint32_t type;
        const char *reference, *device;
        int result;
        unsigned err;
        const char *out = nullptr;
    } paths[] = {
        {VSPACE_LAYER_SNAPSHOT_ORG, "/volume1", nullptr, 0, 0, "/dev/mapper/md2-origin"},
        {VSPACE_LAYER_FCACHE, nullptr, "/dev/vg1/volume_1", 0, 0, "/dev/mapper/cachedev_1"},
        {VSPACE_LAYER_HA, "/volume5", nullptr, 0, 0, "/dev/drbd5"},  // last line read whole
        {VSPACE_LAYER_FCACHE, "/volume3", nullptr, 0, 0, "/dev/x"},
        {VSPACE_LAYER_FCACHE, "/volume1", nullptr, -1, ERR_NOT_FOUND},  // no such layer
        {VSPACE_LAYER_HA, "/volume9", nullptr, -1, ERR_NO_DEVICE},
        {VSPACE_LAYER_HA, "/volume4", nullptr, -1, ERR_NO_DEVICE},  // the damaged line is passed over
        {8, "/volume1", nullptr, -1, ERR_BAD_PARAMETERS},
        {VSPACE_LAYER_HA, nullptr, nullptr, -1, ERR_BAD_PARAMETERS},
    };
    for (const auto &p : paths) {
        VSPACE_LAYER_PATH_KEY key{p.reference, p.device};
        // Overwrites the answer of the previous row, so that a call which returns 0 without
        // writing cannot pass on an old value.
        strcpy(out, "untouched");
        ResetErr();
        EXPECT_EQ(KESTVirtualSpaceLayerPathGet(p.type, &key, out, sizeof out), p.result)
            << (p.reference ? p.reference : "-");
        if (p.result == 0)
            EXPECT_STREQ(out, p.out);
        else
            EXPECT_EQ(KLIBCErrGet(), p.err) << (p.reference ? p.reference : "-");
    }
    // The damaged line is passed over but still logged, with its entry text and without the
    // quotes, so that it can be found in the file.
    EXPECT_TRUE(harness::SyslogContains("failed to parse config entry: [SPACE:/dev/md4,BROKEN,REFERENCE:/volume4]"));
    EXPECT_TRUE(harness::SyslogContains("Unknown vspace type: 8 "));

    // The reverse direction: from the value of an item to the SPACE of its line. With /dev/drbd1
    // the second space's line matches on HA and the answer is its SPACE, /dev/vg1/volume_1.
    const struct {
        const char *device;
        int result;
        const char *out;
    } spaces[] = {
        {"/dev/drbd1", 0, "/dev/vg1/volume_1"},
        {"/dev/mapper/md2-origin", 0, "/dev/md2"},
        {"/volume1", 0, "/dev/md2"},  // any item's value
        {"/dev/drbd5", 0, "/dev/md5"},
        {"/dev/none", -1, nullptr},
    };
    for (const auto &s : spaces) {
        ResetErr();
        EXPECT_EQ(KESTVirtualSpaceLayerSpacePathGet(s.device, out, sizeof out), s.result) << s.device;
        if (s.out) EXPECT_STREQ(out, s.out);
        else EXPECT_EQ(KLIBCErrGet(), ERR_NO_DEVICE);
    }
    // The answer "/dev/vg1/volume_1" needs 18 bytes with its terminator. With 8 the call fails
    // instead of cutting it.
    char small[8];
    EXPECT_EQ(KESTVirtualSpaceLayerSpacePathGet("/dev/drbd1", small, sizeof small), -1);

    // The layer devices of records.
    const struct {
        const char *device;
        const char *top, *origin;
    } checks[] = {
        {"/dev/vg1/volume_1", "/dev/drbd1", ""},
        {"/dev/md2", "/dev/mapper/md2-origin", "/dev/mapper/md2-origin"},
        {"/dev/md9", "", ""},
    };
    // The stale value has to go even when the space has no line: /dev/md9 ends with both fields
    // empty and the call still returns 0. This differs from VSpaceInfoDevFill, which keeps the old
    // device when the hash has no SPACE.
    for (const auto &c : checks) {
        SPACE_INFO space{};
        strcpy(space.device, c.device);
        strcpy(space.top_layer_device, "stale");
        EXPECT_EQ(KESTVirtualSpaceInfoCheck(&space), 0) << c.device;
        EXPECT_STREQ(space.top_layer_device, c.top);
        EXPECT_STREQ(space.snapshot_origin_device, c.origin);
    }
    EXPECT_EQ(KESTVirtualSpaceInfoCheck(nullptr), 0);
    EXPECT_EQ(harness::ReadFile(kStatus), kFixture);  // readers change nothing
    EXPECT_FALSE(harness::Exists(kArchive));
}

// One long sequence on the same files, in which want follows the expected status text from step to
// step. The order of the steps matters: the delete part relies on uuid-md2 having been dropped
// earlier. The archive is removed before a step when its presence or absence afterwards is the
// thing to prove.
TEST(VSpaceStatus, SetDeleteAndArchive)
{
    // First line of a new file; the archive's folder is made.
    Hash a;
    // HA is set after REFERENCE but is written before it: the line follows the stack's order, not
    // the order of the Set calls.
    a.Set("SPACE", "/dev/md6").Set("REFERENCE", "/volume6").Set("HA", "/dev/drbd6");
    ASSERT_EQ(KESTVirtualSpaceLayerSet("uuid-md6", a.p), 0);
    EXPECT_EQ(harness::ReadFile(kStatus), "uuid-md6=\"SPACE:/dev/md6,HA:/dev/drbd6,REFERENCE:/volume6\"\n");
    EXPECT_EQ(harness::ReadFile(kArchive), harness::ReadFile(kStatus));
    struct stat st;
    ASSERT_EQ(stat("/etc/space", &st), 0);
    // 07777 covers the permission bits and the set-id and sticky bits, so the folder must be 0700
    // with nothing added.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(stat(kStatus.c_str(), &st), 0);
    // 022 are the write bits of group and others. If a Set left one of them on, the next reader
    // would refuse the file that this code wrote itself.
    EXPECT_EQ(st.st_mode & 022, 0u);  // the file stays one that the readers accept

    // The fixture's last line has no newline. One is added here so that the file can be compared
    // byte for byte after a rewrite.
    harness::WriteFile(kStatus, kFixture + "\n", 0644);
    // Replaced in place; others untouched.
    Hash b;
    b.Set("SPACE", "/dev/md2").Set("REFERENCE", "/volume1").Set("FCACHE", "/dev/c2").Set("SNAPSHOT_ORG", "/dev/o2");
    ASSERT_EQ(KESTVirtualSpaceLayerSet("uuid-md2", b.p), 0);
    std::string want = kFixture + "\n";
    // Replaces up to the first newline but not the newline itself, so the new line keeps its end
    // and its place at the top of the file.
    want.replace(0, want.find('\n'), "uuid-md2=\"SPACE:/dev/md2,FCACHE:/dev/c2,SNAPSHOT_ORG:/dev/o2,REFERENCE:/volume1\"");
    EXPECT_EQ(harness::ReadFile(kStatus), want);
    EXPECT_EQ(harness::ReadFile(kArchive), want);
    // No layer left: the line goes; an absent line still succeeds and archives.
    Hash c;
    // SPACE and REFERENCE alone mean that no layer is left, and a space without layers has no
    // line. Setting such a hash is therefore a deletion.
    c.Set("SPACE", "/dev/md2").Set("REFERENCE", "/volume1");
    ASSERT_EQ(KESTVirtualSpaceLayerSet("uuid-md2", c.p), 0);
    want.erase(0, want.find('\n') + 1);
    EXPECT_EQ(harness::ReadFile(kStatus), want);
    // With the archive gone, finding it again after the next call proves that a Set which changes
    // no line still writes it.
    unlink(kArchive.c_str());
    ASSERT_EQ(KESTVirtualSpaceLayerSet("uuid-absent", c.p), 0);
    EXPECT_EQ(harness::ReadFile(kStatus), want);
    EXPECT_EQ(harness::ReadFile(kArchive), want);
    // An empty hash: nothing written, nothing archived.
    unlink(kArchive.c_str());
    // An empty hash differs from one without layers: it returns 0 but does not delete uuid-md5's
    // line, and the archive stays absent.
    Hash empty;
    EXPECT_EQ(KESTVirtualSpaceLayerSet("uuid-md5", empty.p), 0);
    EXPECT_FALSE(harness::Exists(kArchive));
    // What would not parse back, or would break the line, is refused.
    Hash comma;
    comma.Set("SPACE", "/dev/md7").Set("HA", "/dev/a,b").Set("REFERENCE", "/volume7");
    ResetErr();
    EXPECT_EQ(KESTVirtualSpaceLayerSet("uuid-md7", comma.p), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    // The uuid is written in front of =" on the line, so one that contains these characters would
    // make the line read wrongly.
    EXPECT_EQ(KESTVirtualSpaceLayerSet("uuid=\"x", a.p), -1);
    EXPECT_EQ(KESTVirtualSpaceLayerSet(nullptr, a.p), -1);
    EXPECT_EQ(harness::ReadFile(kStatus), want);

    // Delete: a line, then the whole file (archived only when asked).
    ASSERT_EQ(KESTVirtualSpaceLayerDelete("uuid-vg1", 1), 0);
    want.erase(0, want.find('\n') + 1);  // the comment line goes first ...
    // The line of uuid-md2 went in an earlier step, so the file before this delete is the fixture
    // without its first line. The expected text is built again from the fixture on that basis.
    std::string commentAndRest = kFixture + "\n";
    commentAndRest.erase(0, commentAndRest.find('\n') + 1);  // "# comment" ...
    std::string noVg1 = commentAndRest;
    size_t vg1At = noVg1.find("uuid-vg1");
    // The length runs from the start of the uuid through its newline, hence the + 1. The comment
    // line takes 10 bytes, so vg1At is 10, and the lines after this one move up without a gap.
    noVg1.erase(vg1At, noVg1.find('\n', vg1At) + 1 - vg1At);
    EXPECT_EQ(harness::ReadFile(kStatus), noVg1);
    EXPECT_EQ(harness::ReadFile(kArchive), noVg1);
    // A uuid without a line is not an error. The null uuid in the next call stands for the whole
    // file, which is then removed. As the second argument is 0 in both calls, the archive still
    // holds the text from the delete before them.
    EXPECT_EQ(KESTVirtualSpaceLayerDelete("uuid-gone", 0), 0);
    ASSERT_EQ(KESTVirtualSpaceLayerDelete(nullptr, 0), 0);
    EXPECT_FALSE(harness::Exists(kStatus));
    EXPECT_EQ(harness::ReadFile(kArchive), noVg1);
    // No file: 0, no archive.
    unlink(kArchive.c_str());
    EXPECT_EQ(KESTVirtualSpaceLayerDelete("uuid-md5", 1), 0);
    EXPECT_FALSE(harness::Exists(kArchive));
    // Archiving with no status file leaves an empty archive: no space has layers.
    EXPECT_EQ(VirtualSpaceLayerArchive(), 0);
    EXPECT_TRUE(harness::Exists(kArchive));
    EXPECT_EQ(harness::ReadFile(kArchive), "");
}

// The names in the status file's and the archive's folders.
std::vector<std::string> LayerFolderNames()
{
    std::vector<std::string> out;
    // A folder that does not exist yet adds no names. The entry called exactly "lock" is left out
    // of the comparison, as are "." and "..".
    for (const char *dir : {"/tmp", "/etc/space"}) {
        DIR *d = opendir(dir);
        if (d == nullptr) continue;
        while (dirent *e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != ".." && std::string(e->d_name) != "lock")
                out.push_back(std::string(dir) + "/" + e->d_name);
        closedir(d);
    }
    // readdir promises no order, and the lists are compared as a whole, so they are sorted first.
    std::sort(out.begin(), out.end());
    return out;
}

// Each layer-row change killed at each sampled file change, then the same
// call again: the status file and its archive end as after one whole call,
// nothing left beside them.
TEST(VSpaceStatus, KilledChangeThenTheSameCallAgain)
{
    // Each row builds its hash inside the function, so the killed run and the repeat start from
    // the same input. The four rows cover adding a line, dropping one by Set, deleting one, and
    // removing the whole file.
    const struct Row {
        const char *what;
        std::function<int()> run;
    } rows[] = {
        {"a space's first layer",
         [] {
             Hash h;
             h.Set("SPACE", "/dev/md9").Set("HA", "/dev/drbd9").Set("REFERENCE", "/volume9");
             return KESTVirtualSpaceLayerSet("uuid-md9", h.p);
         }},
        {"a space's last layer",
         [] {
             Hash h;
             h.Set("SPACE", "/dev/md2").Set("REFERENCE", "/volume1");
             return KESTVirtualSpaceLayerSet("uuid-md2", h.p);
         }},
        {"a space's line deleted", [] { return KESTVirtualSpaceLayerDelete("uuid-vg1", 1); }},
        {"every line deleted", [] { return KESTVirtualSpaceLayerDelete(nullptr, 1); }},
    };
    // Puts both files back to the same starting text before each run. After the first time mkdir
    // fails because the folder exists, which does no harm.
    auto fixture = [] {
        mkdir("/etc/space", 0700);
        harness::WriteFile(kStatus, kFixture, 0644);
        harness::WriteFile(kArchive, kFixture, 0644);
    };
    int wrongAll = 0, triedAll = 0;
    for (const Row &row : rows) {
        fixture();
        // One undisturbed run gives the wanted end state: the status text, the archive and the
        // names in both folders. Comparing the names shows temporary files that a killed run left
        // behind.
        ASSERT_EQ(0, row.run()) << row.what;
        // Kept apart from the text, because after the last row the right outcome is that there is
        // no file at all.
        const bool statusKept = harness::Exists(kStatus);
        const std::string status = harness::ReadFile(kStatus), archive = harness::ReadFile(kArchive);
        const std::vector<std::string> names = LayerFolderNames();
        fixture();
        bool finished = false;
        // With 0 as the kill point the change runs to its end and the result is the number of file
        // changes it makes. The lambda turns the library's result into an exit status, 0 for
        // success. A negative total means that tracing is not possible here, and the test is
        // skipped.
        const long total = harness::RunKilledAt([&] { return row.run() == 0 ? 0 : 1; }, 0, &finished);
        if (total < 0) GTEST_SKIP() << "cannot be traced here";
        ASSERT_TRUE(finished) << row.what;
        int wrong = 0, tried = 0;
        for (long n : harness::SampledKillPoints(total, 3)) {
            ++tried;
            fixture();
            // finished is not looked at this time, since the run is meant to be cut short. What
            // counts is the repeat below, which runs in this process without a tracer and has to
            // succeed on whatever the killed run left.
            harness::RunKilledAt([&] { return row.run() == 0 ? 0 : 1; }, n, &finished);
            std::string why;
            if (row.run() != 0) why += " the call again failed;";
            if (harness::Exists(kStatus) != statusKept || harness::ReadFile(kStatus) != status)
                why += " status " + harness::ReadFile(kStatus) + ";";
            if (harness::ReadFile(kArchive) != archive) why += " archive " + harness::ReadFile(kArchive) + ";";
            if (LayerFolderNames() != names) why += " left " + testing::PrintToString(LayerFolderNames()) + ";";
            // Adds 1 for a kill point with at least one complaint. The check below is an EXPECT,
            // so the loop goes on and the printed totals cover the sampled points that follow too.
            wrong += !why.empty();
            EXPECT_TRUE(why.empty()) << row.what << ": killed at file change " << n << " of " << total << ":" << why;
        }
        std::printf("%s: %d of %d kill points (of %ld) wrong\n", row.what, wrong, tried, total);
        wrongAll += wrong;
        triedAll += tried;
    }
    std::printf("layer rows: %d of %d kill points wrong\n", wrongAll, triedAll);
}

// A second change of another space made while the first stands just before
// its last file change, in a process of its own that waits for the lock as
// any caller does: once both have ended, the archive holds what the status
// file holds (before, the first one's archive, copied before the second
// change, was renamed over the second's: the archive one change behind).
TEST(VSpaceStatus, RacingChangesLeaveTheArchiveAsTheStatusFile)
{
    // Both ways of changing the file are raced, by Set and by Delete, since each of them writes
    // the archive as well.
    const struct Row {
        const char *what;
        std::function<int()> first;
    } rows[] = {
        {"a layer set",
         [] {
             Hash h;
             h.Set("SPACE", "/dev/md9").Set("HA", "/dev/drbd9").Set("REFERENCE", "/volume9");
             return KESTVirtualSpaceLayerSet("uuid-md9", h.p);
         }},
        {"a line deleted", [] { return KESTVirtualSpaceLayerDelete("uuid-vg1", 1); }},
    };
    // Changes a space that neither first change touches, so its line must be in the final status
    // file whichever change ends last.
    auto second = [] {
        Hash h;
        h.Set("SPACE", "/dev/md8").Set("FCACHE", "/dev/c8").Set("REFERENCE", "/volume8");
        return KESTVirtualSpaceLayerSet("uuid-md8", h.p);
    };
    auto fixture = [] {
        mkdir("/etc/space", 0700);
        harness::WriteFile(kStatus, kFixture + "\n", 0644);
        harness::WriteFile(kArchive, kFixture + "\n", 0644);
        // Removes the result of the previous row, which would otherwise be taken for this row's
        // second caller having ended.
        unlink("/tmp/second.rc");
    };
    // The second caller waits for the lock for real, as on the unit.
    unlink(KPLAT_DIR "/sleep_instant");
    for (const Row &row : rows) {
        fixture();
        bool finished = false;
        // A run to the end counts the file changes. That total is then used as the pause point, so
        // that the first caller stops just before its last one.
        const long total = harness::RunKilledAt([&] { return row.first() == 0 ? 0 : 1; }, 0, &finished);
        if (total < 0) GTEST_SKIP() << "cannot be traced here";
        ASSERT_TRUE(finished) << row.what;
        fixture();
        pid_t other = -1;
        // The tracer reaps every child of this process: the second caller's
        // end is told by its file.
        const bool ran = harness::RunPausedAt([&] { return row.first() == 0 ? 0 : 1; }, total, [&] {
            // Forked while the first caller is paused, so the second change really starts in the
            // middle of the first.
            other = fork();
            if (other == 0) {
                const int rc = second();
                harness::WriteFile("/tmp/second.rc", std::to_string(rc));
                // _exit leaves the child without running exit handlers or flushing stdio buffers
                // copied from the parent, so the test program's output does not appear twice.
                _exit(0);
            }
            // Waits at most 30 times 10 ms, about 0.3 s. If the second caller is held up by the
            // lock, its file cannot appear yet, so the wait has to end by itself and let the first
            // caller go on.
            for (int i = 0; i < 30 && !harness::Exists("/tmp/second.rc"); ++i) usleep(10000);
        });
        EXPECT_TRUE(ran) << row.what;
        // Up to 1500 times 10 ms, 15 s. That is longer than the 200 pauses of 50 ms, 10 s in all,
        // for which a caller tries to get the lock, so a second caller that gives up still has
        // time to report it.
        for (int i = 0; i < 1500 && !harness::Exists("/tmp/second.rc"); ++i) usleep(10000);
        // Does not block, because the tracer may already have reaped this child.
        waitpid(other, nullptr, WNOHANG);
        ASSERT_EQ(harness::ReadFile("/tmp/second.rc"), "0") << row.what;
        const std::string status = harness::ReadFile(kStatus);
        // Makes sure that the second change was really made. Otherwise two files that both lack it
        // would compare equal below.
        EXPECT_NE(status.find("uuid-md8="), std::string::npos) << row.what;
        EXPECT_EQ(harness::ReadFile(kArchive), status) << row.what << ": the archive is behind the status file";
    }
}

// Here the owner is right and only the mode is wrong. The readers, Set, Delete and the archiving
// each have to fail without changing the file, unlike the test below, where entries that are not
// root's own files are moved away and the work goes on.
TEST(VSpaceStatus, UntrustedFilesAreRefusedAtOnceAndLeftAlone)
{
    // A root file that others may write is refused, every call, and left as it is.
    harness::WriteFile(kStatus, kFixture, 0666, 0);
    Hash h;
    VSPACE_LAYER_KEY key{"uuid-md2", nullptr};
    ResetErr();
    EXPECT_EQ(KESTVirtualSpaceLayerGet(kStatus.c_str(), &key, &h.p, nullptr), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_ACCESS_DENIED);
    char out[128];
    VSPACE_LAYER_PATH_KEY ref{"/volume1", nullptr};
    ResetErr();
    EXPECT_EQ(KESTVirtualSpaceLayerPathGet(VSPACE_LAYER_SNAPSHOT_ORG, &ref, out, sizeof out), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_ACCESS_DENIED);
    EXPECT_EQ(KESTVirtualSpaceLayerSpacePathGet("/dev/drbd1", out, sizeof out), -1);
    Hash set;
    set.Set("SPACE", "/dev/md2").Set("REFERENCE", "/volume1");
    EXPECT_EQ(KESTVirtualSpaceLayerSet("uuid-md2", set.p), -1);
    EXPECT_EQ(KESTVirtualSpaceLayerDelete(nullptr, 1), -1);
    EXPECT_EQ(VirtualSpaceLayerArchive(), -1);
    SPACE_INFO space{};
    strcpy(space.device, "/dev/md2");
    // A refused file is an error here, while a missing line gives 0: the caller must not take
    // "could not be read" for "has no layers".
    EXPECT_EQ(KESTVirtualSpaceInfoCheck(&space), -1);
    EXPECT_EQ(harness::ReadFile(kStatus), kFixture);
    // The failed Set, Delete and archive calls must not have copied the refused text into the
    // archive.
    EXPECT_FALSE(harness::Exists(kArchive));
    EXPECT_TRUE(harness::SyslogContains("refused /tmp/vspace_layer.status"));
}

TEST(VSpaceStatus, PlantedEntriesAreMovedAsideForFreshOnes)
{
    // What another user put at the status file or its lock would otherwise
    // fail every layer operation for good: it goes aside, kept, and the
    // operations go on as without a file.
    const struct {
        // plant picks what is put at path: 'f' a file owned by uid 1000, 'l' a link to
        // /etc/victim, 'd' a folder owned by uid 1000.
        const char *what;
        std::string path;
        const char *plant;
    } rows[] = {
        {"status: another user's file", kStatus, "f"},
        {"status: a link to a root file", kStatus, "l"},
        {"status: another user's folder", kStatus, "d"},
        {"lock: a link", VSPACE_LAYER_LOCK_FILE, "l"},
        {"lock: another user's folder", VSPACE_LAYER_LOCK_FILE, "d"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        // The * after the status and lock paths also removes what earlier rows had moved aside, so
        // the check at the end of the loop can only find this row's entry.
        ASSERT_EQ(std::system(("rm -rf " + kStatus + "* " VSPACE_LAYER_LOCK_FILE "* " + kArchive).c_str()), 0);
        // The link's target holds a valid table with uuid-md2 in it. A reader that followed the
        // link would succeed, so ERR_NOT_FOUND below shows that it did not.
        harness::WriteFile("/etc/victim", kFixture, 0644);
        if (*r.plant == 'f') {
            // Mode 0644 is acceptable by itself, so the owner, uid 1000, is the one thing wrong
            // with this file.
            harness::WriteFile(r.path, kFixture, 0644, 1000);
        } else if (*r.plant == 'l') {
            ASSERT_EQ(symlink("/etc/victim", r.path.c_str()), 0);
        } else {
            ASSERT_EQ(mkdir(r.path.c_str(), 0777), 0);
            ASSERT_EQ(chown(r.path.c_str(), 1000, 1000), 0);
        }
        Hash h;
        VSPACE_LAYER_KEY key{"uuid-md2", nullptr};
        ResetErr();
        EXPECT_EQ(KESTVirtualSpaceLayerGet(kStatus.c_str(), &key, &h.p, nullptr), -1);
        EXPECT_EQ(KLIBCErrGet(), ERR_NOT_FOUND);
        Hash set;
        set.Set("SPACE", "/dev/md2").Set("HA", "/dev/drbd1").Set("REFERENCE", "/volume1");
        EXPECT_EQ(KESTVirtualSpaceLayerSet("uuid-md2", set.p), 0);
        FILE *lock = nullptr;
        EXPECT_EQ(KESTVirtualSpaceLayerLock(VSPACE_LAYER_LOCK_EXCLUSIVE, &lock), 0);
        KESTVirtualSpaceLayerUnlock(&lock);
        // lstat, not stat: a link still in place would otherwise be judged by the root file it
        // points to and would pass.
        for (const std::string &path : {kStatus, std::string(VSPACE_LAYER_LOCK_FILE)}) {
            struct stat st;
            ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
            EXPECT_TRUE(S_ISREG(st.st_mode)) << path;
            EXPECT_EQ(st.st_uid, 0u) << path;
        }
        EXPECT_EQ(harness::ReadFile(kStatus), "uuid-md2=\"SPACE:/dev/md2,HA:/dev/drbd1,REFERENCE:/volume1\"\n");
        // A write through the planted link would have changed this file.
        EXPECT_EQ(harness::ReadFile("/etc/victim"), kFixture);
        // The shell expands the pattern. Without a match test gets the pattern itself, which names
        // nothing, and fails; so a result of 0 means that the planted entry was kept under a
        // longer name.
        EXPECT_EQ(std::system(("test -e " + r.path + ".*").c_str()), 0);
    }
    EXPECT_TRUE(harness::SyslogContains("was not a file of root, moved aside to /tmp/vspace_layer."));
}

TEST(VSpaceStatus, LockRetriesThenFailsWhileAnotherHolds)
{
    // Holds the lock in a process of its own, using two pipes. The child writes to ready once it
    // has the lock, so the caller does not start too early, and then blocks on go until the caller
    // closes the write end handed back in release. Exiting closes the child's descriptor, which
    // drops the lock.
    auto holder = [](int op, int *release) {
        int ready[2], go[2];
        EXPECT_EQ(pipe(ready), 0);
        EXPECT_EQ(pipe(go), 0);
        pid_t pid = fork();
        if (pid == 0) {
            close(ready[0]);
            // Needed for the release: if the child kept its own copy of this write end, its read
            // would not see the end of the pipe when the parent closes release, and it would wait
            // for good.
            close(go[1]);
            int fd = open(VSPACE_LAYER_LOCK_FILE, O_WRONLY | O_CREAT, 0600);
            char ok = fd >= 0 && flock(fd, op) == 0 ? 'y' : 'n';
            (void)!write(ready[1], &ok, 1);
            char c;
            (void)!read(go[0], &c, 1);
            _exit(0);
        }
        close(ready[1]);
        close(go[0]);
        char ok = 0;
        // Blocks until the child has tried to take the lock, and 'y' says that it got it.
        EXPECT_EQ(read(ready[0], &ok, 1), 1);
        EXPECT_EQ(ok, 'y');
        close(ready[0]);
        *release = go[1];
        return pid;
    };
    int release = -1;
    pid_t pid = holder(LOCK_EX, &release);
    FILE *lock = nullptr;
    EXPECT_EQ(KESTVirtualSpaceLayerLock(VSPACE_LAYER_LOCK_SHARED, &lock), -1);
    EXPECT_EQ(lock, nullptr);
    // 201 attempts with a 50 ms pause between each two.
    std::string want;
    // 200 pauses for 201 attempts: there is none after the last attempt. The log holds one line
    // per pause, in microseconds.
    for (int i = 0; i < 200; ++i) want += "u 50000\n";
    EXPECT_EQ(Sleeps(), want);
    // The comparison adds 0 or 1, so this counts the log lines about the lock. One is written for
    // each failed attempt.
    int lines = 0;
    for (const auto &l : harness::SyslogLines()) lines += l.find("failed to lock /tmp/vspace_layer.lock") != std::string::npos;
    EXPECT_EQ(lines, 201);
    close(release);
    // Waiting for the child's end makes sure that its lock is gone before the next attempt, which
    // should succeed at once.
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(KESTVirtualSpaceLayerLock(VSPACE_LAYER_LOCK_EXCLUSIVE, &lock), 0);
    ASSERT_NE(lock, nullptr);
    KESTVirtualSpaceLayerUnlock(&lock);
    EXPECT_EQ(lock, nullptr);
    KESTVirtualSpaceLayerUnlock(&lock);  // nothing held: nothing done

    // Shared beside shared.
    pid = holder(LOCK_SH, &release);
    // Two shared holders may overlap, so readers do not hold each other up. Only an exclusive
    // holder keeps them out.
    EXPECT_EQ(KESTVirtualSpaceLayerLock(VSPACE_LAYER_LOCK_SHARED, &lock), 0);
    KESTVirtualSpaceLayerUnlock(&lock);
    close(release);
    waitpid(pid, nullptr, 0);
    struct stat st;
    ASSERT_EQ(stat(VSPACE_LAYER_LOCK_FILE, &st), 0);
    ResetErr();
    // 0 asks for neither a shared nor an exclusive lock and is refused as a bad parameter.
    EXPECT_EQ(KESTVirtualSpaceLayerLock(0, &lock), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(KESTVirtualSpaceLayerLock(VSPACE_LAYER_LOCK_SHARED, nullptr), -1);
    EXPECT_EQ(KESTVirtualSpaceLayerOpen(nullptr, "r"), nullptr);
    EXPECT_EQ(KESTVirtualSpaceLayerOpen(&lock, "x"), nullptr);
}

// Open takes the lock and returns it through the first argument. Close ends the stream, archives
// if it was opened for writing, and gives the lock back, so the two calls must be paired and the
// same lock pointer passed to both.
TEST(VSpaceStatus, OpenForWritingArchivesOnClose)
{
    FILE *lock = nullptr;
    FILE *fp = KESTVirtualSpaceLayerOpen(&lock, "w");
    ASSERT_NE(fp, nullptr);
    EXPECT_NE(lock, nullptr);
    // Written through stdio, so the text may still sit in the buffer. The archive can hold it only
    // if the stream is flushed before the copy is made.
    fputs("u=\"SPACE:/dev/md2,HA:/dev/h,REFERENCE:/volume1\"\n", fp);
    KESTVirtualSpaceLayerClose(fp, &lock);
    EXPECT_EQ(lock, nullptr);
    EXPECT_EQ(harness::ReadFile(kArchive), "u=\"SPACE:/dev/md2,HA:/dev/h,REFERENCE:/volume1\"\n");
    unlink(kArchive.c_str());
    fp = KESTVirtualSpaceLayerOpen(&lock, "r");
    ASSERT_NE(fp, nullptr);
    KESTVirtualSpaceLayerClose(fp, &lock);
    EXPECT_FALSE(harness::Exists(kArchive));  // read-only: not archived
    unlink(kStatus.c_str());
    ResetErr();
    EXPECT_EQ(KESTVirtualSpaceLayerOpen(&lock, "r"), nullptr);
    // Opening a missing file for reading fails with ERR_OPEN_FAILED, while the lookup by key
    // reports ERR_NOT_FOUND for the same state.
    EXPECT_EQ(KLIBCErrGet(), ERR_OPEN_FAILED);
    EXPECT_EQ(lock, nullptr);  // released again
    KESTVirtualSpaceLayerClose(nullptr, nullptr);
}

// Follows one hash through three calls: created by the first, refilled by the second, and left to
// the caller when the third fails. Changing array.uuid between the calls chooses which line of the
// status file is met.
TEST(VSpaceStatus, CommonInputOfASpace)
{
    harness::WriteFile(kStatus, kFixture, 0644);
    // The uuid is reached from the space through raids to the node and on to the array, so these
    // locals have to outlive the calls below. With device and pool_device equal, the space stands
    // directly on the array and takes the array's uuid.
    RAID_INFO_LIST node{};
    RAID_INFO array{};
    node.pInfo = &array;
    SPACE_INFO space{};
    strcpy(space.device, "/dev/md2");
    strcpy(space.pool_device, "/dev/md2");
    strcpy(space.path, "/volume1");
    space.space_type = SPACE_TYPE_VOLUME;
    space.device_type = 2;
    space.raids = &node;

    strcpy(array.uuid, "uuid-md2");
    // Both start as null, so the call creates the uuid string and the hash, and the caller has to
    // free them.
    char *uuid = nullptr;
    KLIBSZHASH *hash = nullptr;
    ASSERT_EQ(KESTVirtualSpaceCommonInputGet(&space, &uuid, &hash), 0);
    EXPECT_STREQ(uuid, "uuid-md2");
    EXPECT_STREQ(KLIBCSzHashGetValue(hash, "SNAPSHOT_ORG"), "/dev/mapper/md2-origin");
    // No line yet: a fresh entry of SPACE and REFERENCE, in the caller's hash.
    strcpy(array.uuid, "uuid-none");
    // A second pointer, because uuid still holds the first string, which is freed further down.
    // The hash is passed in again on purpose.
    char *uuid2 = nullptr;
    ASSERT_EQ(KESTVirtualSpaceCommonInputGet(&space, &uuid2, &hash), 0);
    // The count is 2 although the hash held SNAPSHOT_ORG from the first call, so old items are
    // cleared before the fresh ones are set. Otherwise layers of one space would end up in
    // another's line.
    EXPECT_EQ(hash->nItems, 2);
    EXPECT_STREQ(KLIBCSzHashGetValue(hash, "SPACE"), "/dev/md2");
    EXPECT_STREQ(KLIBCSzHashGetValue(hash, "REFERENCE"), "/volume1");
    // Frees only this uuid: with null given for the hash, the hash lives on for the next call.
    KESTVirtualSpaceCommonInputFree(uuid2, nullptr);
    // A damaged line fails; the caller's hash stays the caller's.
    strcpy(array.uuid, "uuid-bad");
    EXPECT_EQ(KESTVirtualSpaceCommonInputGet(&space, nullptr, &hash), -1);
    EXPECT_TRUE(harness::SyslogContains("Failed to get vspace mapping list"));
    // Frees the uuid of the first call together with the hash, which is still valid after the
    // failure above.
    KESTVirtualSpaceCommonInputFree(uuid, hash);
    // No uuid: nothing read.
    array.uuid[0] = '\0';
    KLIBSZHASH *none = nullptr;
    EXPECT_EQ(KESTVirtualSpaceCommonInputGet(&space, nullptr, &none), -1);
    // A failure before anything is read must not leave a new hash behind that the caller would not
    // know to free.
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(SyslogPriorityOf("Failed to get uuid of space [/dev/md2]"), LOG_DEBUG);
    EXPECT_EQ(KESTVirtualSpaceCommonInputGet(nullptr, nullptr, nullptr), -1);
    KESTVirtualSpaceCommonInputFree(nullptr, nullptr);
}

// Goes through the sources of a space's uuid. A partition answers its own device path, a logical
// volume its LV uuid, a space directly on an array the array's uuid, and a pool its volume group's
// uuid.
TEST(SpaceUuid, ByTypeAndDevice)
{
    FakeLvm lvm;
    // The fake group holds volume_1 only, so asking for volume_9 gives the case of a volume
    // without a uuid.
    lvm.AddVg("vg1", "VG-UUID", 1 << 30, 0, 4 << 20);
    lvm.AddLv("vg1", "volume_1", "LV-UUID-1", 1 << 20);
    LVM_VG_INFO vg{};
    strcpy(vg.uuid, "VG-UUID");
    LVM_VG_INFO vgEmpty{};
    RAID_INFO array{};
    strcpy(array.uuid, "aa:bb:cc:dd");
    RAID_INFO_LIST node{&array, nullptr};
    RAID_INFO noUuid{};
    RAID_INFO_LIST nodeNoUuid{&noUuid, nullptr};
    // For device type 2 the comparison of device and pool decides. Equal paths, /dev/md2 twice,
    // give the array's uuid. Different ones, /dev/vg1/volume_1 in /dev/vg1, give the LV's,
    // although the array is filled in as well. The unknown type also has an array with a uuid, yet
    // gets none: the type is judged first.
    const struct {
        const char *what;
        uint32_t spaceType, deviceType;
        const char *device, *pool;
        RAID_INFO_LIST *raids;
        LVM_VG_INFO *vg;
        const char *uuid;  // nullptr: none
    } rows[] = {
        {"partition", SPACE_TYPE_VOLUME, 3, "/dev/sda3", "/dev/sda3", nullptr, nullptr, "/dev/sda3"},
        {"volume group's LV", SPACE_TYPE_VOLUME, 1, "/dev/vg1/volume_1", "/dev/vg1/volume_1", nullptr, nullptr,
         "LV-UUID-1"},
        {"LV without uuid", SPACE_TYPE_ISCSI, 1, "/dev/vg1/volume_9", "/dev/vg1/volume_9", nullptr, nullptr, nullptr},
        {"standalone md", SPACE_TYPE_VOLUME, 2, "/dev/md2", "/dev/md2", &node, nullptr, "aa:bb:cc:dd"},
        {"standalone md, no array", SPACE_TYPE_UNUSED, 2, "/dev/md2", "/dev/md2", nullptr, nullptr, nullptr},
        {"array without uuid", SPACE_TYPE_SSD_CACHE, 2, "/dev/md2", "/dev/md2", &nodeNoUuid, nullptr, nullptr},
        {"pool volume", SPACE_TYPE_VOLUME, 2, "/dev/vg1/volume_1", "/dev/vg1", &node, nullptr, "LV-UUID-1"},
        {"pool", SPACE_TYPE_POOL, 2, "/dev/vg1", "/dev/vg1", nullptr, &vg, "VG-UUID"},
        {"pool without group", SPACE_TYPE_POOL, 2, "/dev/vg1", "/dev/vg1", nullptr, nullptr, nullptr},
        {"pool, group without uuid", SPACE_TYPE_POOL, 2, "/dev/vg1", "/dev/vg1", nullptr, &vgEmpty, nullptr},
        {"unknown type", 32, 2, "/dev/md9", "/dev/md9", &node, nullptr, nullptr},
    };
    for (const auto &r : rows) {
        SPACE_INFO s{};
        strcpy(s.device, r.device);
        strcpy(s.pool_device, r.pool);
        s.space_type = r.spaceType;
        s.device_type = r.deviceType;
        s.raids = r.raids;
        s.vg = r.vg;
        char *uuid = KESTSpaceUUIDGet(&s);
        if (r.uuid == nullptr)
            EXPECT_EQ(uuid, nullptr) << r.what;
        else
            EXPECT_STREQ(uuid, r.uuid) << r.what;
        // The string belongs to the caller. Rows without a uuid pass null here, which free
        // accepts.
        free(uuid);
    }
    EXPECT_TRUE(harness::SyslogContains("Unknown space type: [/dev/md9]/[32]"));
    ResetErr();
    EXPECT_EQ(KESTSpaceUUIDGet(nullptr), nullptr);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
}
