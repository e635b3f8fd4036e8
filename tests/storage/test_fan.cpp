// Fan table type from the factory file, and the fan speed setting with its
// signal to holvid.
#include <gtest/gtest.h>

#include <string>

#include "../core/lock_child.h"
#include "harness.h"
#include "holvid_fixture.h"
#include "kest/external.h"
#include "storage_fixture.h"

using namespace storage_test;

TEST(ExternalFanType, FactoryTable)
{
    struct Case {
        const char *dual;   // support_fan_adjust_dual_mode, nullptr: absent
        const char *unique; // nullptr: absent
        int type;
        const char *log;    // a line that must be logged, or nullptr
    } cases[] = {
        // without dual mode the model id does not matter
        {nullptr, "tarvenik_88f6281_fan3a", 1, nullptr},
        {nullptr, "x", 1, nullptr},
        {"no", "tarvenik_powerpc_any", 2, nullptr},
        {"no", nullptr, 2, nullptr},
        // dual mode on, by platform and model
        {"yes", "tarvenik_powerpc_any", 3, nullptr},
        {"yes", "tarvenik_ppc824x_any", 3, nullptr},
        {"yes", "tarvenik_88f6281_fan3a", 3, nullptr},
        {"yes", "tarvenik_88f6281_fan3b", 4, nullptr}, // the other platform's model
        {"yes", "tarvenik_88f6281_ds209", 4, nullptr},
        {"yes", "tarvenik_ppc853x_fan3b", 3, nullptr},
        {"yes", "tarvenik_ppc853x_fan3a", 4, nullptr},
        {"yes", "tarvenik_x86_fan3a", 4, nullptr},
        {"yes", "tarvenik_88f6281_", 4, nullptr},
        // a value other than "no" counts as on
        {"on", "tarvenik_powerpc_any", 3, nullptr},
        // model ids that cannot be understood
        {"yes", "tarvenik_powerpc", 4, "Cannot get the correct unique"},
        {"yes", "tarvenik_88f6281_fan3a_b", 4, "Cannot get the correct unique"},
        {"yes", "acme_powerpc_any", 4, "Not correct unique key"},
        {"yes", nullptr, 4, "No key named unique in [/etc.defaults/kestinfo.conf]"},
        {"yes", "tarvenik_88f6281_abcdefghijklmnopqrstuvwxyz", 4, "No key named unique"}, // over 32
        // an unreadable dual-mode value (longer than 7 characters)
        {"yes-longer", "tarvenik_powerpc_any", 0, "Cannot find the key SZK_SUPPORT_DUAL_MODE in the SZF_DEF_KESTINFO"},
    };
    for (const Case &c : cases) {
        std::string text;
        if (c.dual) text += std::string("support_fan_adjust_dual_mode=\"") + c.dual + "\"\n";
        if (c.unique) text += std::string("unique=\"") + c.unique + "\"\n";
        harness::WriteFile("/etc.defaults/kestinfo.conf", text);
        std::string what = std::string(c.dual ? c.dual : "-") + " " + (c.unique ? c.unique : "-");
        size_t before = harness::SyslogLines().size();
        EXPECT_EQ(KESTExternalFanTypeCheck(), c.type) << what;
        if (c.log) {
            auto lines = harness::SyslogLines();
            ASSERT_GT(lines.size(), before) << what;
            EXPECT_NE(lines.back().find(c.log), std::string::npos) << what << ": " << lines.back();
        }
    }
    unlink("/etc.defaults/kestinfo.conf");
    EXPECT_EQ(KESTExternalFanTypeCheck(), 0);
}

TEST(ExternalFanConfig, ModesWriteTheKeyAndSignalHolvid)
{
    struct Case {
        uint32_t mode;
        int table;
        const char *line; // written, or nullptr
        int signal;
        int rc;
    } cases[] = {
        {0, 1, "fan_config_type_internal=\"high\"", 46, 0},
        {1, 1, "fan_config_type_internal=\"low\"", 46, 0},
        {2, 1, "fan_config_type_internal=\"low_stop\"", 46, 0},
        {3, 2, "fan_config_type_ebox=\"high\"", 48, 0},
        {4, 2, "fan_config_type_ebox=\"low\"", 48, 0},
        {5, 3, nullptr, 0, -1},
        {6, 0, nullptr, 0, -1},
        {0xFFFFFFFFu, 0, nullptr, 0, -1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(FanModeToTableType(c.mode), c.table) << c.mode;
        harness::WriteFile("/etc/kestinfo.conf", "hostname=\"unit\"\n");
        SignalChild holvid("holvid");
        EXPECT_EQ(KESTExternalFanConfigTypeSet(c.mode), c.rc) << c.mode;
        EXPECT_EQ(holvid.Finish(), c.signal) << c.mode;
        EXPECT_EQ(harness::ReadFile("/etc/kestinfo.conf"),
                  std::string("hostname=\"unit\"\n") + (c.line ? std::string(c.line) + "\n" : ""))
            << c.mode;
    }
    // An existing value is replaced in its line.
    harness::WriteFile("/etc/kestinfo.conf", "fan_config_type_internal=\"high\"\nx=\"1\"\n");
    unlink("/var/run/holvid.pid"); // holvid does not run: written all the same
    EXPECT_EQ(KESTExternalFanConfigTypeSet(2), 0);
    EXPECT_EQ(harness::ReadFile("/etc/kestinfo.conf"), "fan_config_type_internal=\"low_stop\"\nx=\"1\"\n");
}

TEST(ExternalFanConfig, LockHeldElsewhereFailsAndWritesNothing)
{
    harness::WriteFile("/etc/kestinfo.conf", "hostname=\"unit\"\n");
    SignalChild holvid("holvid");
    {
        lock_child::Holder writer(2054); // another writer of the settings file
        ASSERT_TRUE(writer.ok());
        EXPECT_EQ(KESTExternalFanConfigTypeSet(1), -1);
    }
    EXPECT_EQ(holvid.Finish(), 0);
    EXPECT_EQ(harness::ReadFile("/etc/kestinfo.conf"), "hostname=\"unit\"\n");
}
