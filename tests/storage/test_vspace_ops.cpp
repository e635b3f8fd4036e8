// Virtual-space layer operations over a table of recording rows, and the
// snapshot-origin devices with a fake dmsetup.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "kest/err.h"
#include "kest/snapshot.h"
#include "kest/vspace.h"
#include "keststorage/vspace_table.h"
#include "raid_fixture.h"
#include "storage_fixture.h"
#include "vspace_fixture.h"

using namespace storage_test;

namespace {

// Tests write this file to give a space its layers beforehand and read it back to see what the
// layer calls stored, so its text must match byte for byte.
const std::string kStatus = VSPACE_LAYER_STATUS_FILE;

// What each recording row answers, and the log of every slot call.
struct RowScript {
    // These are return codes. Create and Load write a device to their caller when the code is 0 or
    // more and leave the buffer alone when it is negative, so a code of 0 with an empty dev plays
    // a success that names no device.
    int create = 0, del = 0, load = 0, unload = 0, change = 0, resize = 0;
    int canDo = 1, supported = 1;
    std::string dev;                 // reported by Create and Load
    std::set<std::string> failUnder; // Create fails on these devices under it
    bool conf = true;                // ConfigGet gives a configuration
    bool confFound = true;           // ConfSearch finds it
};
RowScript gScript[3];
// Create, Delete, Load, UnLoad, Change and Resize add an entry here. CanDo, IsSupported and the
// configuration slots do not, so an empty log means no layer was touched, even if a row was asked
// for its permission.
std::vector<std::string> gCalls;
int gConfigLive = 0;  // configurations handed out and not freed yet
const char *const kNames[3] = {"FCACHE", "HA", "SNAPSHOT_ORG"};

template <int I> int Create(const VSPACE_CREATE_INPUT *in, char out[128])
{
    // Logged ahead of the result, so a create that fails shows up too. The " conf" suffix records
    // that a non-null configuration reached the slot.
    gCalls.push_back(std::string(kNames[I]) + " Create " + in->device + (in->config ? " conf" : ""));
    // Makes one device fail while the same row goes on working for others, which the walk over two
    // volumes needs to get a partial failure.
    if (gScript[I].failUnder.count(in->device))
        return -3;
    if (gScript[I].create >= 0)
        snprintf(out, 128, "%s", gScript[I].dev.c_str());
    return gScript[I].create;
}
template <int I> int Delete(const VSPACE_DELETE_INPUT *in)
{
    gCalls.push_back(std::string(kNames[I]) + " Delete " + in->device);
    return gScript[I].del;
}
template <int I> int Load(const VSPACE_LOAD_INPUT *in, char out[128])
{
    // The device logged is the one the layer is loaded on, not the one it yields, so the log shows
    // how the result of one load feeds the next. A missing " conf" means the configuration search
    // found nothing.
    gCalls.push_back(std::string(kNames[I]) + " Load " + in->device + (in->config ? " conf" : ""));
    if (gScript[I].load >= 0)
        snprintf(out, 128, "%s", gScript[I].dev.c_str());
    return gScript[I].load;
}
template <int I> int UnLoad(const VSPACE_UNLOAD_INPUT *in)
{
    gCalls.push_back(std::string(kNames[I]) + " UnLoad " + in->device);
    return gScript[I].unload;
}
template <int I> int Change(const VSPACE_CHANGE_INPUT *in)
{
    // The entry holds the new reference rather than a device, for example "HA Change /volume2".
    gCalls.push_back(std::string(kNames[I]) + " Change " + in->newReference);
    return gScript[I].change;
}
template <int I> int Resize(const VSPACE_RESIZE_INPUT *in)
{
    gCalls.push_back(std::string(kNames[I]) + " Resize " + in->device);
    return gScript[I].resize;
}
template <int I> int CanDo(const VSPACE_CANDO_INPUT *in)
{
    (void)in;
    return gScript[I].canDo;
}
template <int I> int IsSupported() { return gScript[I].supported; }
// Hands back the very pointer the caller passed in, so a found configuration is no second object:
// gConfigLive does not rise here and one ConfigFree settles both.
template <int I> int ConfSearch(const VSPACE_CONF_SEARCH_INPUT *in, void **found)
{
    *found = gScript[I].confFound ? in->config : nullptr;
    return gScript[I].confFound ? 1 : 0;
}
// Just its address matters: it stands in for a configuration, and the slots test the pointer
// against null without reading the value.
int gConfig = 0;
template <int I> void *ConfigGet()
{
    // Giving null leaves the counter alone, so it matches ConfigFree, which does not count a null
    // either.
    if (!gScript[I].conf)
        return nullptr;
    ++gConfigLive;
    return &gConfig;
}
// No template, because the three rows share one counter. A free too many takes gConfigLive below
// zero, and TearDown catches that just as it catches a leak.
void ConfigFree(void *p)
{
    if (p != nullptr)
        --gConfigLive;
}

// The entries are positional and must follow the field order of VSPACE_LAYER_OP. RESIZE is a
// parameter because one row has to go without that slot; the two slots after it stay null in these
// rows.
#define ROW(I, TYPE, RESIZE)                                                                                   \
    {TYPE,        kNames[I],     Create<I>,     Delete<I>,     Load<I>,     UnLoad<I>,  Change<I>, RESIZE, \
     nullptr,     nullptr,       CanDo<I>,      IsSupported<I>, ConfSearch<I>, ConfigGet<I>, ConfigFree}
// The snapshot-origin row has no Resize.
const VSPACE_LAYER_OP kRows[] = {
    ROW(0, VSPACE_LAYER_FCACHE, Resize<0>),
    ROW(1, VSPACE_LAYER_HA, Resize<1>),
    ROW(2, VSPACE_LAYER_SNAPSHOT_ORG, nullptr),
    {0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr},
};

// Runs the layer operations against kRows instead of the real rows. Scripts, log and configuration
// counter are globals, so SetUp resets them for each test, while TearDown takes the table out
// again and checks that configurations were given back.
class VSpaceOps : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A default RowScript succeeds at everything but has an empty dev, which counts as a
        // failed create or load. The three devices below are therefore needed for the plain
        // success path.
        for (int i = 0; i < 3; ++i) gScript[i] = RowScript{};
        gScript[0].dev = "/dev/fc1";
        gScript[1].dev = "/dev/drbd1";
        gScript[2].dev = "/dev/mapper/vol1-origin";
        gCalls.clear();
        gConfigLive = 0;
        kvspace::LayerTableSetForTest(kRows);
        // A partition space: its uuid is its device.
        strcpy(space.device, "/dev/sda3");
        strcpy(space.path, "/volume1");
        space.space_type = SPACE_TYPE_VOLUME;
        space.device_type = 3;
    }
    void TearDown() override
    {
        // The table setting outlives the fixture object, so it is cleared here; otherwise tests
        // that run later in the same process would still see the recording rows.
        kvspace::LayerTableSetForTest(nullptr);
        EXPECT_EQ(gConfigLive, 0) << "a configuration was not freed";
    }
    // The status line of the space with these items between SPACE and REFERENCE.
    static std::string Line(const std::string &items)
    {
        // Line("FCACHE:/dev/fc1") gives
        // /dev/sda3="SPACE:/dev/sda3,FCACHE:/dev/fc1,REFERENCE:/volume1" and a newline. The comma
        // after the items is left out when there are none, so no empty item arises.
        return "/dev/sda3=\"SPACE:/dev/sda3," + items + (items.empty() ? "" : ",") + "REFERENCE:/volume1\"\n";
    }
    // Joins the log into one string, so a single comparison checks the calls, their order and
    // their number. An empty log gives an empty string.
    static std::string Calls()
    {
        std::string s;
        for (const auto &c : gCalls) s += c + ";";
        return s;
    }
    // Value-initialised, so the fields SetUp does not fill, such as top_layer_device, start out as
    // zeros.
    SPACE_INFO space{};
};

// The parsed form of a status line with a full stack. From the bottom up it is /dev/sda3, then
// /dev/fc1, then /dev/drbd1, then the snapshot origin on top; the expected devices in the tests
// below follow from that order.
Hash ThreeLayers()
{
    Hash h;
    h.Set("SPACE", "/dev/sda3").Set("REFERENCE", "/volume1").Set("FCACHE", "/dev/fc1").Set("HA", "/dev/drbd1");
    h.Set("SNAPSHOT_ORG", "/dev/mapper/vol1-origin");
    return h;
}

}  // namespace

TEST_F(VSpaceOps, PermissionRules)
{
    // kFcache and kSnap put a layer into the status file. kNotSupported and kRefused leave the
    // space without layers and change the answers of row 0, so in the table they matter for type 1
    // and for the special type 7.
    enum Setup { kNone, kFcache, kSnap, kNotSupported, kRefused };
    // Read a row as a question and its answer. With a cache present, {0, 2} asks for a different
    // layer and gets ERR_LAYER_EXISTS, while {0, 1} asks for the layer that is already there and
    // gets ERR_NOT_ALLOWED.
    const struct {
        uint32_t action, type;
        Setup setup;
        int result;
        uint32_t err;  // 0: not checked
        uint32_t need; // 77: untouched
    } cases[] = {
        {0, 1, kNone, 1, 0, 1},
        {0, 1, kFcache, 0, ERR_NOT_ALLOWED, 0},
        {0, 2, kFcache, 0, ERR_LAYER_EXISTS, 0},
        {2, 4, kNone, 1, 0, 1},
        {2, 4, kFcache, 0, ERR_LAYER_EXISTS, 0},
        {5, 1, kFcache, 0, ERR_NOT_ALLOWED, 0},
        {1, 1, kNone, 1, 0, 0},
        {1, 1, kFcache, 1, 0, 1},
        {1, 2, kFcache, 1, 0, 1},
        {9, 2, kNone, 1, 0, 0},
        {4, 1, kFcache, 1, 0, 1},
        {4, 2, kFcache, 0, 0, 1},
        {4, 2, kNone, 0, 0, 1},
        {10, 1, kFcache, 1, 0, 0},
        {10, 2, kSnap, 1, 0, 1},  // no Resize in that row
        {10, 2, kNone, 1, 0, 0},
        {11, 1, kFcache, 1, 0, 0},
        {12, 1, kNone, 0, ERR_BAD_PARAMETERS, 77},
        {0, 0, kNone, 1, 0, 1},
        {0, 0, kFcache, 0, ERR_LAYER_EXISTS, 0},
        {0, 7, kFcache, 0, ERR_NOT_ALLOWED, 0},
        {0, 7, kNotSupported, 1, 0, 1},  // 7 skips the rows' own checks
        {0, 7, kRefused, 1, 0, 1},
        {0, 8, kNone, 0, ERR_DEVICE_NOT_FOUND, 77},
        {0, 1, kNotSupported, 0, ERR_NOT_SUPPORTED, 77},
        {1, 1, kRefused, 0, ERR_ACCESS_DENIED, 77},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("action " + std::to_string(c.action) + " type " + std::to_string(c.type) + " setup " +
                     std::to_string(c.setup));
        // Each case starts without a status file; otherwise the layer written for the case before
        // would still count for kNone.
        unlink(kStatus.c_str());
        // Both answers are set anew on every pass, since gScript keeps its values from one case to
        // the next.
        gScript[0].supported = c.setup == kNotSupported ? 0 : 1;
        gScript[0].canDo = c.setup == kRefused ? 0 : 1;
        if (c.setup == kFcache)
            harness::WriteFile(kStatus, Line("FCACHE:/dev/fc1"), 0644);
        if (c.setup == kSnap)
            harness::WriteFile(kStatus, Line("SNAPSHOT_ORG:/dev/mapper/vol1-origin"), 0644);
        ResetErr();
        // A start value the call does not produce in these cases, so a result of 77 proves that
        // need was not written. That holds for the bad action, the unknown type, and a row that is
        // unsupported or refuses.
        uint32_t need = 77;
        EXPECT_EQ(KESTVirtualSpaceCanDo(&space, c.action, c.type, &need), c.result);
        // Some refusals carry no expected error. {4, 2} with a cache returns 0 and the table
        // leaves the error open, so a zero here means not checked rather than no error.
        if (c.err != 0) {
            EXPECT_EQ(KLIBCErrGet(), c.err);
        }
        EXPECT_EQ(need, c.need);
        // Checked per case, so a leaked configuration is pinned to the action and type in the
        // trace instead of showing up in TearDown.
        EXPECT_EQ(gConfigLive, 0);
    }
    EXPECT_TRUE(harness::SyslogContains("bad action (12) [/dev/sda3]"));
    // A null space is an error with -1, which callers must keep apart from 0, the answer for a
    // refusal.
    EXPECT_EQ(KESTVirtualSpaceCanDo(nullptr, 0, 1, nullptr), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    // Asking for permission must not reach a slot that changes a layer.
    EXPECT_TRUE(gCalls.empty()) << Calls();
}

// The three rows with every slot empty.
const VSPACE_LAYER_OP kEmptyRows[] = {
    {VSPACE_LAYER_FCACHE, "FCACHE", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr, nullptr, nullptr},
    {VSPACE_LAYER_HA, "HA", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr, nullptr},
    {VSPACE_LAYER_SNAPSHOT_ORG, "SNAPSHOT_ORG", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr},
};

// A row may exist with none of its functions. Calls that need a slot then report failure,
// questions get a negative answer, and neither the status file nor the hash may change.
TEST_F(VSpaceOps, EmptySlotsRefuseEverything)
{
    // Replaces the table that SetUp put in. TearDown clears whichever one is set, so nothing more
    // is needed here.
    kvspace::LayerTableSetForTest(kEmptyRows);
    ResetErr();
    EXPECT_EQ(KESTVirtualSpaceCreate(&space, VSPACE_LAYER_FCACHE, nullptr, nullptr, 0), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_NOT_SUPPORTED);
    EXPECT_FALSE(harness::Exists(kStatus));
    Hash h = ThreeLayers();
    char out[128] = "x";
    EXPECT_EQ(VSpaceLayersUnloadAbove("u", &space, VSPACE_LAYER_FCACHE, h.p, 1, out, sizeof out), -1);
    // Change is the exception: it returns 0 although no row could do the work, in line with the
    // later test where a failing Change slot does not fail the call.
    EXPECT_EQ(VSpaceLayersChange(&space, 0, "/volume2", "a", "b", 7), 0);
    EXPECT_EQ(VSpaceLayerCanResize(VSPACE_LAYER_HA), 0);
    EXPECT_EQ(VSpaceLayerConfigGet(VSPACE_LAYER_HA), nullptr);
    VSPACE_CONF_SEARCH_INPUT in = {"u", &space, &gConfig};
    EXPECT_EQ(VSpaceLayerConfSearch(VSPACE_LAYER_HA, &in), nullptr);
    // Passing a configuration to a row without a free slot must simply do nothing.
    VSpaceLayerConfigFree(VSPACE_LAYER_HA, &gConfig);
    EXPECT_EQ(VSpaceLayerCreateOne(VSPACE_LAYER_HA, "/dev/sda3", &space, nullptr, &h.p, out, sizeof out), -1);
    // The missing Create slot appears in the log as ret=-99, unlike the -3 and -4 that scripted
    // slots return in other tests.
    EXPECT_TRUE(harness::SyslogContains("Failed to create layer on device [/dev/sda3] of space [/dev/sda3], ret=-99"));
    EXPECT_EQ(VSpaceLayerDeleteOne(VSPACE_LAYER_HA, "/dev/drbd1", &space, &h.p, out, sizeof out), -1);
    // After a failed delete, out names the layer's own device, because that layer is still the one
    // in use.
    EXPECT_STREQ(out, "/dev/drbd1");
    // Neither Load nor Create exists in this row, so the fallback from the first to the second
    // ends in failure as well.
    EXPECT_EQ(VSpaceLayerLoadOrCreate(VSpaceLayerOpGet(VSPACE_LAYER_HA), "/dev/sda3", &space, "u", nullptr, &h.p, out,
                                      sizeof out),
              -1);
    // The entry from ThreeLayers is still there after the failed create, delete and load.
    EXPECT_EQ(h.Get("HA"), "/dev/drbd1");
}

// Layers above the given type are taken down from the top, and mode picks the device to report.
// For HA, mode 1 gives the device under it (/dev/fc1), mode 2 its own (/dev/drbd1) and mode 0 the
// space device (/dev/sda3). Type 8 matches no row, so the whole stack is unloaded and the answer
// is the space device.
TEST_F(VSpaceOps, UnloadAboveByMode)
{
    const struct {
        uint32_t type, mode;
        std::string calls, out;
    } cases[] = {
        {VSPACE_LAYER_SNAPSHOT_ORG, 1, "", "/dev/drbd1"},
        {VSPACE_LAYER_HA, 1, "SNAPSHOT_ORG UnLoad /dev/mapper/vol1-origin;", "/dev/fc1"},
        {VSPACE_LAYER_HA, 2, "SNAPSHOT_ORG UnLoad /dev/mapper/vol1-origin;", "/dev/drbd1"},
        {VSPACE_LAYER_HA, 0, "SNAPSHOT_ORG UnLoad /dev/mapper/vol1-origin;", "/dev/sda3"},
        {VSPACE_LAYER_FCACHE, 1, "SNAPSHOT_ORG UnLoad /dev/mapper/vol1-origin;HA UnLoad /dev/drbd1;", "/dev/sda3"},
        {VSPACE_LAYER_SNAPSHOT_ORG, 2, "", "/dev/mapper/vol1-origin"},
        {8, 1,
         "SNAPSHOT_ORG UnLoad /dev/mapper/vol1-origin;HA UnLoad /dev/drbd1;FCACHE UnLoad /dev/fc1;", "/dev/sda3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.calls);
        gCalls.clear();
        Hash h = ThreeLayers();
        char out[128] = "";
        EXPECT_EQ(VSpaceLayersUnloadAbove("uuid1", &space, c.type, h.p, c.mode, out, sizeof out), 0);
        EXPECT_EQ(Calls(), c.calls);
        EXPECT_STREQ(out, c.out.c_str());
        EXPECT_EQ(h.Get("SNAPSHOT_ORG"), "/dev/mapper/vol1-origin");  // the hash is kept
    }
    gCalls.clear();
    // A failure at the top ends the walk. HA must not be unloaded while the layer resting on it is
    // still up, hence the single call in the log.
    gScript[2].unload = -1;
    Hash h = ThreeLayers();
    char out[128] = "";
    EXPECT_EQ(VSpaceLayersUnloadAbove("uuid1", &space, VSPACE_LAYER_FCACHE, h.p, 1, out, sizeof out), -1);
    EXPECT_EQ(Calls(), "SNAPSHOT_ORG UnLoad /dev/mapper/vol1-origin;");
    EXPECT_TRUE(harness::SyslogContains("Failed to unload layer [SNAPSHOT_ORG] on [/dev/sda3/uuid1]"));
    EXPECT_EQ(VSpaceLayersUnloadAbove(nullptr, &space, 1, h.p, 1, out, sizeof out), -1);
}

// Loading goes from the bottom up, and the device one layer reports becomes the device the next is
// loaded on. Here HA gets /dev/fc1 and yields /dev/drbd1, which is then what SNAPSHOT_ORG
// receives.
TEST_F(VSpaceOps, LoadAboveInOrderAndStopsAtAFailure)
{
    Hash h = ThreeLayers();
    char out[128] = "";
    // A configuration that cannot be found is logged but does not stop the load. The slot is
    // called with a null configuration, so its entry lacks " conf".
    gScript[2].confFound = false;
    ASSERT_EQ(VSpaceLayersLoadAbove(VSPACE_LAYER_FCACHE, "/dev/fc1", "uuid1", &space, h.p, out, sizeof out), 0);
    EXPECT_EQ(Calls(), "HA Load /dev/fc1 conf;SNAPSHOT_ORG Load /dev/drbd1;");
    EXPECT_STREQ(out, "/dev/mapper/vol1-origin");
    EXPECT_TRUE(harness::SyslogContains("Failed to find config of [SNAPSHOT_ORG] on space [/dev/sda3]"));

    gCalls.clear();
    KLIBCSzHashRemoveKey(h.p, "HA");  // absent layers are passed over
    ASSERT_EQ(VSpaceLayersLoadAbove(VSPACE_LAYER_FCACHE, "/dev/fc1", "uuid1", &space, h.p, out, sizeof out), 0);
    // With HA gone from the hash, the device is handed through unchanged and the snapshot layer
    // lands on /dev/fc1.
    EXPECT_EQ(Calls(), "SNAPSHOT_ORG Load /dev/fc1;");

    gCalls.clear();
    // A fresh hash is needed, since HA was just removed from the first one.
    Hash h2 = ThreeLayers();
    gScript[1].load = -1;
    EXPECT_EQ(VSpaceLayersLoadAbove(VSPACE_LAYER_FCACHE, "/dev/fc1", "uuid1", &space, h2.p, out, sizeof out), -1);
    // SNAPSHOT_ORG is not tried, as there is no device from HA to load it on.
    EXPECT_EQ(Calls(), "HA Load /dev/fc1 conf;");
    EXPECT_TRUE(harness::SyslogContains("Failed to load [HA] on [/dev/fc1]"));

    // Success with no device is a failure too.
    gCalls.clear();
    gScript[1].load = 0;
    gScript[1].dev = "";
    EXPECT_EQ(VSpaceLayersLoadAbove(VSPACE_LAYER_FCACHE, "/dev/fc1", "uuid1", &space, h2.p, out, sizeof out), -1);
    EXPECT_EQ(Calls(), "HA Load /dev/fc1 conf;");
    // The slot itself returned 0, so the error has to come from the caller noticing the empty
    // device.
    EXPECT_EQ(KLIBCErrGet(), ERR_SYSTEM);
}

// Covers the walks over a whole stack: unload runs from the top down, resize from the bottom up,
// and change visits the chosen rows without stopping at a failure.
TEST_F(VSpaceOps, UnloadAllResizeAndChange)
{
    Hash h = ThreeLayers();
    char out[128] = "";
    uint32_t unloaded = 99;
    ASSERT_EQ(VSpaceLayersUnloadAll(&space, &h.p, out, sizeof out, &unloaded), 0);
    EXPECT_EQ(Calls(), "SNAPSHOT_ORG UnLoad /dev/mapper/vol1-origin;HA UnLoad /dev/drbd1;FCACHE UnLoad /dev/fc1;");
    EXPECT_STREQ(out, "/dev/sda3");
    // The bits of the layers that went down, together 7 for the three rows. The start value of 99
    // shows that the call really wrote it.
    EXPECT_EQ(unloaded, 7u);
    // Unlike VSpaceLayersUnloadAbove, which keeps the hash, this call takes the layers out of it
    // as they go. SPACE stays, so the hash still describes the bare space.
    EXPECT_EQ(h.Get("HA"), "<none>");
    EXPECT_EQ(h.Get("SPACE"), "/dev/sda3");

    gCalls.clear();
    Hash h2 = ThreeLayers();
    gScript[1].unload = -2;
    EXPECT_EQ(VSpaceLayersUnloadAll(&space, &h2.p, out, sizeof out, &unloaded), -1);
    // The snapshot layer is already down when HA fails, so the topmost device still in place is
    // /dev/drbd1, and that is what out reports.
    EXPECT_STREQ(out, "/dev/drbd1");
    EXPECT_TRUE(harness::SyslogContains("Failed to unload layer [HA] of flashcache on [/dev/drbd1] of space [/dev/sda3]"));
    // A buffer of size 0 cannot even hold the terminator and is refused.
    EXPECT_EQ(VSpaceLayersUnloadAll(&space, &h2.p, out, 0, &unloaded), -1);

    gCalls.clear();
    Hash h3 = ThreeLayers();
    EXPECT_EQ(VSpaceLayerCanResize(VSPACE_LAYER_FCACHE | VSPACE_LAYER_HA), 1);
    // The mask is resizable if each layer in it has a Resize slot, so adding the snapshot-origin
    // layer turns the answer to 0.
    EXPECT_EQ(VSpaceLayerCanResize(VSPACE_LAYER_SNAPSHOT_ORG | VSPACE_LAYER_HA), 0);
    ASSERT_EQ(VSpaceOnlineResize(&space, VSPACE_LAYER_FCACHE | VSPACE_LAYER_HA, h3.p, out, sizeof out), 0);
    EXPECT_EQ(Calls(), "FCACHE Resize /dev/sda3;HA Resize /dev/fc1;");  // HA sits on the cache
    // The result is the device of the highest layer in the mask. The snapshot origin is in h3 as
    // well but was not asked for.
    EXPECT_STREQ(out, "/dev/drbd1");
    // An empty mask is no error: nothing is resized and out falls back to the space device.
    ASSERT_EQ(VSpaceOnlineResize(&space, 0, h3.p, out, sizeof out), 0);
    EXPECT_STREQ(out, "/dev/sda3");
    gScript[1].resize = -1;
    EXPECT_EQ(VSpaceOnlineResize(&space, VSPACE_LAYER_HA, h3.p, out, sizeof out), -1);
    EXPECT_TRUE(harness::SyslogContains("Failed to online resize of flashcache on /dev/fc1 of space [/dev/sda3]"));
    gScript[1].resize = 0;
    KLIBCSzHashRemoveKey(h3.p, "HA");
    // A layer named in the mask but missing from the hash fails the call; it is not passed over as
    // in the load walk.
    EXPECT_EQ(VSpaceOnlineResize(&space, VSPACE_LAYER_HA, h3.p, out, sizeof out), -1);
    EXPECT_TRUE(harness::SyslogContains("vspace [HA] is not alive in space [/dev/sda3]"));

    gCalls.clear();
    // Two rows that do not succeed: -5 is a real failure and gets logged, while
    // VSPACE_LAYER_NOT_APPLICABLE just means the row has nothing to do. Hence the count of 1
    // below, with both rows called and 0 returned.
    gScript[0].change = -5;
    gScript[1].change = VSPACE_LAYER_NOT_APPLICABLE;
    EXPECT_EQ(VSpaceLayersChange(&space, 1, "/volume2", "old", "new", VSPACE_LAYER_FCACHE | VSPACE_LAYER_HA), 0);
    EXPECT_EQ(Calls(), "FCACHE Change /volume2;HA Change /volume2;");
    int failures = 0;
    for (const auto &l : harness::SyslogLines()) failures += l.find("Failed to change on vspace") != std::string::npos;
    EXPECT_EQ(failures, 1);
    EXPECT_TRUE(harness::SyslogContains("Failed to change on vspace [FCACHE] of space [/volume1]"));
}

TEST_F(VSpaceOps, CreateAndDeleteKeepTheStatusFile)
{
    char out[128] = "";
    // No configuration is passed, yet the slot receives one: the call fetches it through the row
    // and must free it again, or TearDown fails.
    ASSERT_EQ(KESTVirtualSpaceCreate(&space, VSPACE_LAYER_FCACHE, nullptr, out, sizeof out), 0);
    EXPECT_EQ(Calls(), "FCACHE Create /dev/sda3 conf;");
    EXPECT_STREQ(out, "/dev/fc1");
    EXPECT_EQ(harness::ReadFile(kStatus), Line("FCACHE:/dev/fc1"));
    EXPECT_EQ(harness::ReadFile(VSPACE_LAYER_ARCHIVE_FILE), Line("FCACHE:/dev/fc1"));
    // The caller's SPACE_INFO is updated along with the file, so it needs no fresh load to see the
    // new top device.
    EXPECT_STREQ(space.top_layer_device, "/dev/fc1");
    uint32_t mask = 0;
    ASSERT_EQ(KESTVirtualSpaceLayerNumGet(&space, &mask), 0);
    EXPECT_EQ(mask, VSPACE_LAYER_FCACHE);

    // A second layer is refused while one is there.
    gCalls.clear();
    // The refusal comes before the row is called, so the existing layer stays as it was.
    EXPECT_EQ(KESTVirtualSpaceCreate(&space, VSPACE_LAYER_SNAPSHOT_ORG, nullptr, out, sizeof out), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_LAYER_EXISTS);
    EXPECT_TRUE(gCalls.empty()) << Calls();

    // Delete with a layer above: it goes down and comes back on the device under.
    const std::string two = "/dev/sda3=\"SPACE:/dev/sda3,FCACHE:/dev/fc1,SNAPSHOT_ORG:/dev/mapper/vol1-origin,"
                            "REFERENCE:/volume1\"\n";
    // Written by hand, because create refuses a second layer and so cannot build this stack.
    harness::WriteFile(kStatus, two, 0644);
    // The order matters: the upper layer must let go of /dev/fc1 before the cache is deleted, and
    // is then loaded on /dev/sda3, the device that was under the cache.
    ASSERT_EQ(KESTVirtualSpaceDelete(&space, VSPACE_LAYER_FCACHE, out, sizeof out), 0);
    EXPECT_EQ(Calls(), "SNAPSHOT_ORG UnLoad /dev/mapper/vol1-origin;FCACHE Delete /dev/fc1;"
                       "SNAPSHOT_ORG Load /dev/sda3 conf;");
    // After the reload the caller has to use the top device, not the bare device the deleted layer
    // sat on.
    EXPECT_STREQ(out, "/dev/mapper/vol1-origin");
    EXPECT_EQ(harness::ReadFile(kStatus), Line("SNAPSHOT_ORG:/dev/mapper/vol1-origin"));

    // An absent type: no row call, the file byte for byte, out the top device.
    gCalls.clear();
    const std::string before = harness::ReadFile(kStatus);
    ASSERT_EQ(KESTVirtualSpaceDelete(&space, VSPACE_LAYER_HA, out, sizeof out), 0);
    EXPECT_TRUE(gCalls.empty()) << Calls();
    EXPECT_EQ(harness::ReadFile(kStatus), before);
    EXPECT_STREQ(out, "/dev/mapper/vol1-origin");

    // Only one layer bit of the table.
    for (uint32_t type : {0u, 3u, 7u, 8u}) {
        ResetErr();
        EXPECT_EQ(KESTVirtualSpaceDelete(&space, type, out, sizeof out), -1);
        EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
        EXPECT_EQ(KESTVirtualSpaceCreate(&space, type, nullptr, out, sizeof out), -1);
        EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    }
    EXPECT_TRUE(gCalls.empty()) << Calls();
    EXPECT_EQ(harness::ReadFile(kStatus), before);

    // Delete of the last layer removes the line.
    ASSERT_EQ(KESTVirtualSpaceDelete(&space, VSPACE_LAYER_SNAPSHOT_ORG, out, sizeof out), 0);
    EXPECT_EQ(Calls(), "SNAPSHOT_ORG Delete /dev/mapper/vol1-origin;");
    // With no layer left, the space is used through its own device again.
    EXPECT_STREQ(out, "/dev/sda3");
    EXPECT_EQ(harness::ReadFile(kStatus), "");

    // A failing delete reloads above on the layer's own device.
    harness::WriteFile(kStatus, two, 0644);
    gCalls.clear();
    // The cache survives its failed delete, so the layer above must return to /dev/fc1 and not to
    // /dev/sda3, and the file has to keep describing the old stack.
    gScript[0].del = -1;
    EXPECT_EQ(KESTVirtualSpaceDelete(&space, VSPACE_LAYER_FCACHE, out, sizeof out), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_SYSTEM);
    EXPECT_EQ(Calls(), "SNAPSHOT_ORG UnLoad /dev/mapper/vol1-origin;FCACHE Delete /dev/fc1;"
                       "SNAPSHOT_ORG Load /dev/fc1 conf;");
    EXPECT_EQ(harness::ReadFile(kStatus), two);
}

TEST_F(VSpaceOps, FailedCreatesLeaveNoTrace)
{
    char out[128] = "";
    gScript[0].create = -4;
    EXPECT_EQ(KESTVirtualSpaceCreate(&space, VSPACE_LAYER_FCACHE, nullptr, out, sizeof out), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_SYSTEM);
    // On failure out still names a usable device: the one the layer should have been put on.
    EXPECT_STREQ(out, "/dev/sda3");
    EXPECT_TRUE(harness::SyslogContains("Failed to create layer on device [/dev/sda3] of space [/dev/sda3], ret=-4"));
    EXPECT_FALSE(harness::Exists(kStatus));

    // Success without a device.
    gScript[0].create = 0;
    gScript[0].dev = "";
    EXPECT_EQ(KESTVirtualSpaceCreate(&space, VSPACE_LAYER_FCACHE, nullptr, out, sizeof out), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_SYSTEM);
    EXPECT_FALSE(harness::Exists(kStatus));
    int creates = 0;
    for (const auto &l : harness::SyslogLines()) creates += l.find("Failed to create layer on device") != std::string::npos;
    // One line from the -4 and one from the empty device, which shows that the second case goes
    // through the same failure path.
    EXPECT_EQ(creates, 2);

    // A caller's configuration is used as given, nothing stored is searched.
    gScript[0].dev = "/dev/fc1";
    gCalls.clear();
    // Its address serves as the caller's configuration. It was not counted in gConfigLive, so if
    // the call freed it the counter would go to -1 and TearDown would fail. The null out with size
    // 0 shows that the device result is optional.
    int mine = 0;
    ASSERT_EQ(KESTVirtualSpaceCreate(&space, VSPACE_LAYER_FCACHE, &mine, nullptr, 0), 0);
    EXPECT_EQ(Calls(), "FCACHE Create /dev/sda3 conf;");

    // Delete all: top first, then the line goes.
    harness::WriteFile(kStatus,
                       "/dev/sda3=\"SPACE:/dev/sda3,FCACHE:/dev/fc1,HA:/dev/drbd1,REFERENCE:/volume1\"\n"
                       "other=\"SPACE:/dev/md9,HA:/dev/drbd9,REFERENCE:/volume9\"\n",
                       0644);
    gCalls.clear();
    // HA is on top and fails first, so FCACHE below it must not be deleted. HA also keeps its
    // entry, which is why the second run deletes it again.
    gScript[1].del = -1;
    EXPECT_EQ(KESTVirtualSpaceDeleteAll(&space, out, sizeof out), -1);
    EXPECT_EQ(Calls(), "HA Delete /dev/drbd1;");
    EXPECT_TRUE(harness::SyslogContains("Failed to delete [HA]"));
    gScript[1].del = 0;
    gCalls.clear();
    ASSERT_EQ(KESTVirtualSpaceDeleteAll(&space, out, sizeof out), 0);
    EXPECT_EQ(Calls(), "HA Delete /dev/drbd1;FCACHE Delete /dev/fc1;");
    EXPECT_STREQ(out, "/dev/sda3");
    // The line of the other space must come through unchanged, although it lists an HA layer too.
    EXPECT_EQ(harness::ReadFile(kStatus), "other=\"SPACE:/dev/md9,HA:/dev/drbd9,REFERENCE:/volume9\"\n");
}

// A caller's buffer too short for the device it asks for.
TEST_F(VSpaceOps, ShortOutBuffers)
{
    const std::string two = "/dev/sda3=\"SPACE:/dev/sda3,FCACHE:/dev/fc1,SNAPSHOT_ORG:/dev/mapper/vol1-origin,"
                            "REFERENCE:/volume1\"\n";
    harness::WriteFile(kStatus, two, 0644);
    // Delete all knows its answer beforehand: refused with every layer kept.
    char small[8] = "x";
    ResetErr();
    // The answer /dev/sda3 has 9 characters and needs 10 bytes with its terminator, so 8 are too
    // few. The check has to come first because deleted layers could not be brought back.
    EXPECT_EQ(KESTVirtualSpaceDeleteAll(&space, small, sizeof small), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BUFFER_TOO_SMALL);
    EXPECT_TRUE(gCalls.empty()) << Calls();
    EXPECT_EQ(harness::ReadFile(kStatus), two);

    // Delete and create do their work; the reload is no failure, out stays empty.
    harness::WriteFile(kStatus, two, 0644);
    gCalls.clear();
    ResetErr();
    // The device to report is known only after the reload, when the work is done. The call returns
    // 0 with an empty out and ERR_BUFFER_TOO_SMALL set, so a caller has to look at out as well as
    // the return value.
    EXPECT_EQ(KESTVirtualSpaceDelete(&space, VSPACE_LAYER_FCACHE, small, sizeof small), 0);
    EXPECT_EQ(Calls(), "SNAPSHOT_ORG UnLoad /dev/mapper/vol1-origin;FCACHE Delete /dev/fc1;"
                       "SNAPSHOT_ORG Load /dev/sda3 conf;");
    EXPECT_STREQ(small, "");
    EXPECT_EQ(KLIBCErrGet(), ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(harness::ReadFile(kStatus), Line("SNAPSHOT_ORG:/dev/mapper/vol1-origin"));
    harness::WriteFile(kStatus, "", 0644);
    EXPECT_EQ(KESTVirtualSpaceCreate(&space, VSPACE_LAYER_FCACHE, nullptr, small, sizeof small), 0);
    EXPECT_EQ(harness::ReadFile(kStatus), Line("FCACHE:/dev/fc1"));
    EXPECT_FALSE(harness::SyslogContains("failed to reload layer"));

    // A buffer that holds the space device is enough for delete all.
    char fits[10];
    // Exactly 9 characters and the terminator, the smallest size that passes.
    ASSERT_EQ(KESTVirtualSpaceDeleteAll(&space, fits, sizeof fits), 0);
    EXPECT_STREQ(fits, "/dev/sda3");
    EXPECT_EQ(harness::ReadFile(kStatus), "");
}

TEST_F(VSpaceOps, LoadOrCreate)
{
    Hash h;
    h.Set("SPACE", "/dev/sda3").Set("REFERENCE", "/volume1");
    char out[128] = "";
    const VSPACE_LAYER_OP *row = VSpaceLayerOpGet(VSPACE_LAYER_HA);
    // A load that works is enough: no Create follows in the log, and the new device goes into both
    // the hash and out.
    ASSERT_EQ(VSpaceLayerLoadOrCreate(row, "/dev/sda3", &space, "u", &gConfig, &h.p, out, sizeof out), 0);
    EXPECT_EQ(Calls(), "HA Load /dev/sda3 conf;");
    EXPECT_EQ(h.Get("HA"), "/dev/drbd1");
    EXPECT_STREQ(out, "/dev/drbd1");
    gScript[1].load = -1;
    // The hash already holds HA from the load above when this second attempt runs. Create is still
    // scripted to return 0, yet the call as a whole is expected to fail.
    EXPECT_EQ(VSpaceLayerLoadOrCreate(row, "/dev/sda3", &space, "u", &gConfig, &h.p, out, sizeof out), -1);
    EXPECT_TRUE(harness::SyslogContains("Failed to load virtual space of space [/dev/sda3], Try to create it."));
    gScript[1].supported = 0;
    EXPECT_EQ(VSpaceLayerLoadOrCreate(row, "/dev/sda3", &space, "u", &gConfig, &h.p, out, sizeof out), -1);
    EXPECT_EQ(VSpaceLayerLoadOrCreate(nullptr, "/dev/sda3", &space, "u", &gConfig, &h.p, out, sizeof out), -1);
}

// ---- snapshot-origin devices ----

namespace {

const std::string kDm = "/sbin/dmsetup";

// dmsetup that fails (exit 1) when its first argument is in /tmp/dm_fail.
void FakeDm()
{
    harness::FakeAnswer a;
    // grep -x matches whole lines, so "reload" in the file fails just that subcommand, and a file
    // holding one empty line fails none of the commands used here. Without the file, every call
    // succeeds.
    a.script = "if [ -f /tmp/dm_fail ] && /bin/grep -qx \"$1\" /tmp/dm_fail; then exit 1; fi";
    harness::InstallFake(kDm, a);
}

// Each argument is followed by a space and each call by a semicolon, so create with vol1-origin
// reads "create vol1-origin ;". Pass stdins to get the text piped into the calls as well.
std::string DmCalls(std::vector<std::string> *stdins = nullptr)
{
    std::string s;
    for (const auto &c : harness::FakeCalls(kDm, stdins)) {
        for (const auto &a : c) s += a + " ";
        s += ";";
    }
    return s;
}

void Sparse(const std::string &path, off_t bytes)
{
    harness::WriteFile(path, "");
    // truncate sets the size without writing data, and the size is what the sector count is taken
    // from. The ASSERT leaves only this helper, not the test that called it.
    ASSERT_EQ(truncate(path.c_str(), bytes), 0);
}

}  // namespace

// The name is built from the volume number, which must be positive, without a leading zero or text
// after it, and within range. /volume12 becomes vol12-origin, while /volume01 and /volume1abc give
// null rather than being cut down to a number that fits.
TEST(SnapshotOrigin, Names)
{
    const struct {
        const char *path, *name, *dev;
    } cases[] = {
        {"/volume1", "vol1-origin", "/dev/mapper/vol1-origin"},
        {"/volume12", "vol12-origin", "/dev/mapper/vol12-origin"},
        {"/volume0", nullptr, nullptr},
        {"/volume01", nullptr, nullptr},
        {"/volume1abc", nullptr, nullptr},
        {"/volumeX3", nullptr, nullptr},
        {"/volume", nullptr, nullptr},
        {"/volume-1", nullptr, nullptr},
        {"/volume99999999999", nullptr, nullptr},
        {"LUN-1", nullptr, nullptr},
        {nullptr, nullptr, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path ? c.path : "NULL");
        char *name = SnapshotOriginNameGet(c.path);
        char *dev = SnapshotOriginDevPathGet(c.path);
        // Null results are turned into text first, because building a std::string from a null
        // pointer is undefined.
        EXPECT_EQ(name ? std::string(name) : "<null>", c.name ? c.name : "<null>");
        EXPECT_EQ(dev ? std::string(dev) : "<null>", c.dev ? c.dev : "<null>");
        // Both results belong to the caller and go to the same free function, which is also handed
        // the null ones here.
        SnapshotOriginNameFree(name);
        SnapshotOriginNameFree(dev);
    }
}

TEST(SnapshotOrigin, CreateReloadRemove)
{
    FakeDm();
    Sparse("/dev/sdb3", 1 << 20);
    // The 64-bit size fails: the sector count comes from the older request.
    BlockDevFaults("/dev/sdb3 size 5\n");
    // The file is 1 << 20 bytes, and 1048576 / 512 gives 2048 sectors.
    EXPECT_EQ(SnapshotOriginDevSizeGet("/dev/sdb3"), 2048u);
    char out[128] = "";
    ASSERT_EQ(SnapshotOriginCreate("/dev/sdb3", "/volume1", out, sizeof out), 0);
    EXPECT_STREQ(out, "/dev/mapper/vol1-origin");
    std::vector<std::string> in;
    EXPECT_EQ(DmCalls(&in), "create vol1-origin ;");
    ASSERT_EQ(in.size(), 1u);
    // The device-mapper table arrives on stdin: start sector 0, length 2048, the target name and
    // the device under it.
    EXPECT_EQ(in[0], "0 2048 snapshot-origin /dev/sdb3\n");
    BlockDevFaults("/dev/sdb3 size 5\n/dev/sdb3 sectors 5\n");
    // With both requests failing there is no size. The function reports that as 0, so callers must
    // treat 0 as an error and not as a length.
    EXPECT_EQ(SnapshotOriginDevSizeGet("/dev/sdb3"), 0u);
    BlockDevFaults("");
    EXPECT_EQ(SnapshotOriginDevSizeGet("/dev/nothing"), 0u);
    EXPECT_EQ(SnapshotOriginDevSizeGet(nullptr), 0u);

    harness::WriteFile("/tmp/dm_fail", "create\n");
    EXPECT_EQ(SnapshotOriginCreate("/dev/sdb3", "/volume2", out, sizeof out), -1);
    EXPECT_TRUE(harness::SyslogContains(
        "Creating snapshot-origin of [echo 0 2048 snapshot-origin /dev/sdb3 | dmsetup create vol2-origin 2>&1 > "
        "/dev/null] is failed"));

    // Reload: each command failing in turn stops the rest.
    SPACE_INFO space{};
    strcpy(space.path, "/volume1");
    strcpy(space.device, "/dev/sdb3");
    // Reload acts only on a space that has an origin recorded; without this field it would return
    // 0 and run nothing, as the none case below shows.
    strcpy(space.snapshot_origin_device, "/dev/mapper/vol1-origin");
    // Twice the first size, 2097152 / 512 = 4096 sectors, so the reloaded table can be told from
    // the one used for create.
    Sparse("/dev/sdb4", 2 << 20);
    const struct {
        const char *fail, *calls, *logged;
    } reloads[] = {
        {"", "reload vol1-origin ;suspend vol1-origin ;resume vol1-origin ;", nullptr},
        {"reload", "reload vol1-origin ;",
         "in executing: echo 0 4096 snapshot-origin /dev/sdb4 | dmsetup reload vol1-origin 2>&1 > /dev/null"},
        {"suspend", "reload vol1-origin ;suspend vol1-origin ;",
         "in executing: dmsetup suspend vol1-origin  2>&1 > /dev/null"},
        {"resume", "reload vol1-origin ;suspend vol1-origin ;resume vol1-origin ;",
         "in executing: dmsetup resume vol1-origin  2>&1 > /dev/null"},
    };
    for (const auto &r : reloads) {
        SCOPED_TRACE(r.fail);
        // Installing the fake again starts an empty call log. The failed create of vol2-origin
        // above and the earlier passes would otherwise show up in the comparison.
        FakeDm();
        harness::WriteFile("/tmp/dm_fail", std::string(r.fail) + "\n");
        EXPECT_EQ(SnapshotOriginReload(&space, "/dev/sdb4"), r.logged ? -1 : 0);
        in.clear();
        EXPECT_EQ(DmCalls(&in), r.calls);
        // Reload is the first command in all four cases, so its table is the first stdin,
        // whichever command fails afterwards.
        EXPECT_EQ(in[0], "0 4096 snapshot-origin /dev/sdb4\n");
        if (r.logged) {
            EXPECT_TRUE(harness::SyslogContains(r.logged));
            EXPECT_TRUE(harness::SyslogContains("Update size of snapshot-origin of /dev/sdb4 fail"));
        }
    }
    unlink("/tmp/dm_fail");

    // Nothing runs: no origin, a volume without a name, hostile devices, a mismatched remove.
    FakeDm();
    SPACE_INFO none{};
    strcpy(none.path, "/volume1");
    // A space without an origin has nothing to reload, and that counts as success.
    EXPECT_EQ(SnapshotOriginReload(&none, "/dev/sdb4"), 0);
    strcpy(space.path, "/volume1abc");
    EXPECT_EQ(SnapshotOriginReload(&space, "/dev/sdb4"), -1);
    EXPECT_TRUE(harness::SyslogContains("Can't parse Volume /volume1abc"));
    strcpy(space.path, "/volume1");
    // A device must lie below /dev/, name something there, and contain no "..", spaces or shell
    // characters. The path becomes a field of a table line that is split at spaces, so create and
    // reload both check it before running dmsetup.
    for (const char *bad : {"/dev/../etc/passwd", "/dev/sd b", "/tmp/x", "/dev/a;rm -rf /", "/dev/", "/dev/a/..",
                            "/dev/$(id)"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(SnapshotOriginCreate(bad, "/volume1", out, sizeof out), -1);
        EXPECT_EQ(SnapshotOriginReload(&space, bad), -1);
    }
    EXPECT_EQ(SnapshotOriginCreate("/dev/sdb3", "/volume0", out, sizeof out), -1);
    // The device must match the name derived from the volume exactly; vol12-origin shares the
    // first letters of vol1-origin but belongs to another volume.
    EXPECT_EQ(SnapshotOriginRemove("/volume1", "/dev/mapper/vol12-origin"), -1);
    EXPECT_EQ(SnapshotOriginRemove("/volume1abc", "/dev/mapper/vol1-origin"), -1);
    EXPECT_EQ(SnapshotOriginRemove("/volume1", nullptr), -1);
    // One check for everything since the last FakeDm: none of the refused calls got as far as a
    // command.
    EXPECT_EQ(DmCalls(), "");

    EXPECT_EQ(SnapshotOriginRemove("/volume1", "/dev/mapper/vol1-origin"), 0);
    EXPECT_EQ(DmCalls(), "remove vol1-origin ;");
}

TEST(SnapshotOrigin, ForSpaceAndFill)
{
    FakeDm();
    Sparse("/dev/sdb3", 1 << 20);
    SPACE_INFO space{};
    strcpy(space.path, "/volume1");
    strcpy(space.device, "/dev/sdb3");
    space.space_type = SPACE_TYPE_VOLUME;
    ASSERT_EQ(SnapshotOriginCreateForSpace(&space, "/dev/sdb3"), 0);
    EXPECT_STREQ(space.snapshot_origin_device, "/dev/mapper/vol1-origin");
    // A filled snapshot_origin_device marks the origin as existing, which makes a repeated call a
    // success without a second create.
    EXPECT_EQ(SnapshotOriginCreateForSpace(&space, "/dev/sdb3"), 0);  // already there: no command
    EXPECT_EQ(DmCalls(), "create vol1-origin ;");
    EXPECT_EQ(SnapshotOriginCreateForSpace(nullptr, "/dev/sdb3"), -1);

    harness::WriteFile("/tmp/dm_fail", "remove\n");
    EXPECT_EQ(SnapshotOriginDeleteForSpace(&space), -1);
    EXPECT_TRUE(harness::SyslogContains("Deleting snapshot-origin of /dev/sdb3 fail"));
    // The field is kept when dmsetup fails, so the origin is not forgotten and the delete can be
    // tried again.
    EXPECT_STREQ(space.snapshot_origin_device, "/dev/mapper/vol1-origin");
    unlink("/tmp/dm_fail");
    ASSERT_EQ(SnapshotOriginDeleteForSpace(&space), 0);
    EXPECT_STREQ(space.snapshot_origin_device, "");
    // Deleting is done when there is no origin, so an empty field and a null space both give 0,
    // whereas create answers a null space with -1.
    EXPECT_EQ(SnapshotOriginDeleteForSpace(&space), 0);
    EXPECT_EQ(SnapshotOriginDeleteForSpace(nullptr), 0);

    // Fill: a block node counts, a regular file does not, nor a LUN.
    mkdir("/dev/mapper", 0755);
    // Fill looks for a real block node, so a plain file would not do here. Making one takes root
    // rights.
    ASSERT_EQ(mknod("/dev/mapper/vol1-origin", S_IFBLK | 0600, makedev(7, 0)), 0);
    harness::WriteFile("/dev/mapper/vol2-origin", "");
    SPACE_INFO v2{}, lun{};
    strcpy(v2.path, "/volume2");
    v2.space_type = SPACE_TYPE_VOLUME;
    // The LUN has the path of the first volume, whose node exists, so its empty result is due to
    // its space type and not to a missing device.
    strcpy(lun.path, "/volume1");
    lun.space_type = SPACE_TYPE_ISCSI;
    space.next = &v2;
    v2.next = &lun;
    // Walks the list through next and fills the entries in place. The field of the first space was
    // emptied by the delete above, so the value checked next comes from this call.
    ASSERT_EQ(SnapshotOriginDevFill(&space), 0);
    EXPECT_STREQ(space.snapshot_origin_device, "/dev/mapper/vol1-origin");
    EXPECT_STREQ(v2.snapshot_origin_device, "");
    EXPECT_STREQ(lun.snapshot_origin_device, "");
    EXPECT_EQ(SnapshotOriginDevFill(nullptr), -1);
}

TEST(SnapshotOrigin, ModuleInitOncePerBoot)
{
    mkdir("/dev/mapper", 0755);
    // The first two names have the form vol, number, -origin and are to be removed. The other
    // three miss it by a letter for the number, a different name, or no number at all, and must
    // stay.
    for (const char *n : {"vol1-origin", "vol12-origin", "volX-origin", "vg1-lv", "vol-origin"})
        harness::WriteFile(std::string("/dev/mapper/") + n, "");
    // The name fits the pattern but it is a directory, so it has to be left in place.
    mkdir("/dev/mapper/vol3-origin", 0755);
    // A marker planted by another user does not count.
    harness::WriteFile(SNAPSHOT_ORIGIN_INIT_MARKER, "", 0644, 1000, 1000);
    EXPECT_EQ(SnapshotOriginModuleInit(), 0);
    EXPECT_FALSE(harness::Exists("/dev/mapper/vol1-origin"));
    EXPECT_FALSE(harness::Exists("/dev/mapper/vol12-origin"));
    EXPECT_TRUE(harness::Exists("/dev/mapper/volX-origin"));
    EXPECT_TRUE(harness::Exists("/dev/mapper/vg1-lv"));
    EXPECT_TRUE(harness::Exists("/dev/mapper/vol-origin"));
    EXPECT_TRUE(harness::Exists("/dev/mapper/vol3-origin"));
    struct stat st;
    // lstat does not follow links, so a symbolic link in place of the marker would fail the
    // regular-file check.
    ASSERT_EQ(lstat(SNAPSHOT_ORIGIN_INIT_MARKER, &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    harness::WriteFile("/dev/mapper/vol1-origin", "");
    // The marker now belongs to root, so this call skips the cleanup and a node made since then is
    // kept.
    EXPECT_EQ(SnapshotOriginModuleInit(), 0);  // done this boot
    EXPECT_TRUE(harness::Exists("/dev/mapper/vol1-origin"));
}

namespace {

// Two volumes on md2 and md3 in the storage map.
void TwoVolumes()
{
    KESTSpaceTmpFolderCreate();
    // Builds one space entry of the map. The uuid made here, such as uuid-md2, is what the status
    // file later uses as the key of the line for that volume.
    auto space = [](const std::string &md, const std::string &vol) {
        return "\t<space path=\"/dev/" + md + "\" reference=\"" + vol + "\" >\n\t\t<device>\n\t\t\t<raid path=\"/dev/" +
               md + "\" uuid=\"uuid-" + md + "\" level=\"raid1\" version=\"1.2\">\n\t\t\t</raid>\n\t\t</device>\n" +
               "\t\t<reference>\n\t\t\t<volume path=\"" + vol + "\" dev_path=\"/dev/" + md +
               "\">\n\t\t\t</volume>\n\t\t</reference>\n\t</space>\n";
    };
    harness::WriteFile(SPACE_MAP_FILE,
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<spaces>\n" + space("md2", "/volume1") +
                           space("md3", "/volume2") + "</spaces>\n",
                       0644);
    // The arrays behind md2 and md3, with the same names and level as the map gives.
    raidfix::MakeArray(2, "raid1", {{"sda3", "in_sync", "0"}, {"sdb3", "in_sync", "1"}});
    raidfix::MakeArray(3, "raid1", {{"sda4", "in_sync", "0"}, {"sdb4", "in_sync", "1"}});
}

std::string Setting()
{
    std::string text = harness::ReadFile("/etc/kestinfo.conf");
    size_t at = text.find("enable_snapshot_origin=");
    if (at == std::string::npos)
        return "<none>";
    // Returns the setting without its newline. If the file ends without one, find gives npos and
    // substr simply runs to the end of the text.
    return text.substr(at, text.find('\n', at) - at);
}

// Counts over the whole log of the running test, so the numbers add up from one call to the next.
int FailureLines(const char *what)
{
    int n = 0;
    for (const auto &l : harness::SyslogLines()) n += l.find(what) != std::string::npos;
    return n;
}

}  // namespace

TEST_F(VSpaceOps, EnableAndDisableAllVolumes)
{
    harness::WriteFile("/etc/kestinfo.conf", "hostname=\"x\"\n");
    // No volume at all.
    EXPECT_EQ(KESTSpaceSnapshotOriginEnableAll(), 0);
    EXPECT_EQ(Setting(), "enable_snapshot_origin=\"yes\"");
    EXPECT_EQ(KESTSpaceSnapshotOriginDisableAll(), 0);

    TwoVolumes();
    // Every volume fails.
    gScript[2].create = -1;
    // The call fails, and the setting goes to no, when not a single volume got its layer.
    EXPECT_EQ(KESTSpaceSnapshotOriginEnableAll(), -1);
    EXPECT_EQ(Setting(), "enable_snapshot_origin=\"no\"");
    EXPECT_EQ(FailureLines("failed to create snapshot-origin on"), 4);  // per volume: its own and the walk's

    // One of two fails.
    gScript[2].create = 0;
    gScript[2].failUnder = {"/dev/md3"};
    gCalls.clear();
    // One volume is enough for success and for the yes, though the walk still goes on to the one
    // that fails.
    EXPECT_EQ(KESTSpaceSnapshotOriginEnableAll(), 0);
    EXPECT_EQ(Setting(), "enable_snapshot_origin=\"yes\"");
    EXPECT_EQ(Calls(), "SNAPSHOT_ORG Create /dev/md2 conf;SNAPSHOT_ORG Create /dev/md3 conf;");
    // Two lines from the run where every volume failed and two from this one. /volume1 worked this
    // time, so its count stays at 2.
    EXPECT_EQ(FailureLines("failed to create snapshot-origin on [/volume2]"), 4);
    EXPECT_EQ(FailureLines("failed to create snapshot-origin on [/volume1]"), 2);
    EXPECT_EQ(harness::ReadFile(kStatus),
              "uuid-md2=\"SPACE:/dev/md2,SNAPSHOT_ORG:/dev/mapper/vol1-origin,REFERENCE:/volume1\"\n");

    // Disable all goes on past a failure and always gives 0.
    gCalls.clear();
    gScript[2].del = -1;
    EXPECT_EQ(KESTSpaceSnapshotOriginDisableAll(), 0);
    // Just one delete: /volume2 did not get its layer, so it has nothing to remove.
    EXPECT_EQ(Calls(), "SNAPSHOT_ORG Delete /dev/mapper/vol1-origin;");
    EXPECT_TRUE(harness::SyslogContains("failed to delete snapshot_origin on [/volume1]"));
    // The return value of 0 does not show the failure; here it can be seen in the log and in the
    // setting, which still says yes.
    EXPECT_EQ(Setting(), "enable_snapshot_origin=\"yes\"");
    gScript[2].del = 0;
    EXPECT_EQ(KESTSpaceSnapshotOriginDisableAll(), 0);
    EXPECT_EQ(harness::ReadFile(kStatus), "");
}
