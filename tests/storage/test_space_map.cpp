// The storage map file reader: XML fixtures in tests/data/storage/space_map,
// each read back as records, a result and syslog lines.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "kest/err.h"
#include "kest/space.h"
#include "storage_fixture.h"

using namespace storage_test;

namespace {

std::string Fixture(const std::string &name)
{
    return harness::ReadFile(harness::SourceDir() + "/tests/data/storage/space_map/" + name);
}

std::string Items(const KLIBSZLIST *l)
{
    std::string s;
    for (int i = 0; i < l->nItem; ++i) s += std::string(i ? "," : "") + KLIBCSzListGet(l, i);
    return s;
}

// One space per line: device|path|pool_device|type, arrays, group and volumes.
std::string Show(const SPACE_INFO *list)
{
    std::string out;
    for (const SPACE_INFO *s = list; s != nullptr; s = s->next) {
        out += std::string(s->device) + "|" + s->path + "|" + s->pool_device + "|" + std::to_string(s->space_type);
        out += " raids=";
        for (const RAID_INFO_LIST *n = s->raids; n != nullptr; n = n->next)
            out += std::string(n->pInfo->path) + ":" + std::to_string(n->pInfo->level) + ":" + n->pInfo->uuid + ";";
        if (const LVM_VG_INFO *vg = s->vg) {
            out += " vg=" + std::string(vg->name) + "|" + vg->path + "|" + vg->uuid + "|" +
                   std::to_string(vg->designedPVCount) + "|" + std::to_string(vg->status) + "|" +
                   std::to_string(vg->totalSize) + "|" + std::to_string(vg->freeSize) + "|" +
                   std::to_string(vg->extentSize) + " pvs=" + Items(vg->pvs) + " lvs=";
            for (const LVM_LV_INFO *lv = vg->lvs; lv != nullptr; lv = lv->next)
                out += std::string(lv->name) + "|" + lv->path + "|" + lv->mapperPath + "|" + lv->targetPath + "|" +
                       std::to_string(lv->type) + ";";
        }
        out += "\n";
    }
    return out;
}

int Parse(const std::string &file, SPACE_INFO **list)
{
    *list = reinterpret_cast<SPACE_INFO *>(0x1);  // overwritten on every path
    return KESTSpaceMapFileParse(file.c_str(), list);
}

}  // namespace

TEST(SpaceMapParse, FixturesToRecordsResultsAndLogs)
{
    const struct {
        const char *file;
        int result;
        std::string spaces;
        std::vector<std::string> logs;
    } rows[] = {
        // A pool with its group, arrays ("+spare" does not hide the level), volumes and a LUN;
        // a volume on one array; unused capacity. Volumes without a name or a dev_path are left out.
        {"pool_and_volumes.xml", 3,
         "/dev/vg1|@storage_pool|/dev/vg1|4 raids=/dev/md2:4:aa:bb:cc:dd;/dev/md3:2:ee:ff:00:11; "
         "vg=vg1|/dev/vg1|Vg1-Uuid|2|1|10737418240|1073741824|4194304 pvs=/dev/md2,/dev/md3 "
         "lvs=volume_1|/dev/vg1/volume_1|/dev/mapper/vg1-volume_1|/volume1|1;"
         "iscsi_1|/dev/vg1/iscsi_1|/dev/mapper/vg1-iscsi_1|LUN-1|2;\n"
         "/dev/md4|/volume3|/dev/md4|1 raids=/dev/md4:8:12:34;\n"
         "/dev/md5|@unused|/dev/md5|16 raids=/dev/md5:32:56:78;\n",
         {"not lv path: volume_9", "<volume> lacks path or dev_path"}},
        // "reference" before "path": no pool device. A volume inside the reference of a LUN
        // space makes it a volume space; the type changes even when the volume is refused.
        {"reference_before_path.xml", 3,
         "/dev/md2|/volume1||1 raids=\n"
         "/dev/md3|/volume4|/dev/md3|1 raids=\n"
         "/dev/md6|LUN-8b|/dev/md6|1 raids=\n",
         {"Unknown attr: 'size'"}},
        // The name after "@ssd_cache" and its separator; "@ssd_cache" alone has none.
        {"ssd_cache.xml", 2,
         "/dev/md7|cache_1|/dev/md7|8 raids=\n"
         "/dev/md8||/dev/md8|8 raids=\n",
         {"can not distinguish which space it is referenced: 8", "not iscsitrg tag"}},
        // A group with an unknown attribute is dropped with its arrays; a reference read before
        // its device has no group to add to. "/dev" alone names no group; bad numbers read 0;
        // an array with an unknown or over-long attribute is dropped, a bad level left unset.
        {"lvm_faults.xml", 2,
         "/dev/vg2|@storage_pool|/dev/vg2|4 raids=\n"
         "/dev/vg3|@storage_pool|/dev/vg3|4 raids=/dev/md4:0:;/dev/md5:0:; "
         "vg=|/dev|u3|0|0|0|0|18446744073709551615 pvs=/dev/md4,/dev/md5 "
         "lvs=volume_6|/dev/volume_6|/dev/mapper/-volume_6|/volume6|1;\n",
         {"<reference> SHOULD not be in front of <devices>", "Unknown attr: 'color'", "Bad vg path: /dev",
          "Unknown attr: 'bogus'", "bad parameters: raid_level='raid7'", "Unknown attr: 'uuid'"}},
        {"bad_root.xml", -1, "", {"Bad root tag name spacez"}},
        {"broken.xml", -1, "", {"Failed to parse /tmp/space/space_mapping.xml"}},
        // Refused before any entity is declared: nothing is fetched, nothing expands.
        {"doctype_entity.xml", -1, "", {"Failed to parse /tmp/space/space_mapping.xml"}},
    };
    for (const auto &r : rows) {
        harness::WriteFile(SPACE_MAP_FILE, Fixture(r.file), 0644);
        SPACE_INFO *list = nullptr;
        ResetErr();
        EXPECT_EQ(Parse(SPACE_MAP_FILE, &list), r.result) << r.file;
        EXPECT_EQ(Show(list), r.spaces) << r.file;
        if (r.result < 0) {
            EXPECT_EQ(list, nullptr) << r.file;
            EXPECT_EQ(KLIBCErrGet(), ERR_BAD_FORMAT) << r.file;
        }
        for (const auto &line : r.logs) EXPECT_TRUE(harness::SyslogContains(line)) << r.file << ": " << line;
        KESTSpaceInfoListFree(list);
    }
    // One reader of the last pass's level 'raid7' and another's "bad parameters" for the empty level.
    EXPECT_TRUE(harness::SyslogContains("bad parameters"));
}

TEST(SpaceMapParse, NamesMissingFilesAndUntrustedFiles)
{
    SPACE_INFO *list = nullptr;
    // Not an ".xml" name: refused before the file is looked at.
    harness::WriteFile("/tmp/space/map.txt", Fixture("pool_and_volumes.xml"));
    ResetErr();
    EXPECT_EQ(Parse("/tmp/space/map.txt", &list), -1);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_TRUE(harness::SyslogContains("Bad parameters"));
    EXPECT_EQ(KESTSpaceMapFileParse(nullptr, &list), -1);
    EXPECT_EQ(KESTSpaceMapFileParse(SPACE_MAP_FILE, nullptr), -1);

    // Missing: no spaces, no failure.
    EXPECT_EQ(Parse(SPACE_MAP_FILE, &list), 0);
    EXPECT_EQ(list, nullptr);

    // Written by someone else, writable by others, or a link: refused.
    const std::string good = Fixture("pool_and_volumes.xml");
    const struct {
        const char *what;
        mode_t mode;
        uid_t uid;
        bool link;
    } rows[] = {
        {"mode 0666", 0666, 0, false},
        {"mode 0620", 0620, 0, false},
        {"owned by another user", 0644, 1000, false},
        {"a link to a good map", 0644, 0, true},
    };
    for (const auto &r : rows) {
        unlink(SPACE_MAP_FILE);
        if (r.link) {
            harness::WriteFile("/tmp/good.xml", good, r.mode, r.uid);
            ASSERT_EQ(symlink("/tmp/good.xml", SPACE_MAP_FILE), 0);
        } else {
            harness::WriteFile(SPACE_MAP_FILE, good, r.mode, r.uid);
        }
        ResetErr();
        EXPECT_EQ(Parse(SPACE_MAP_FILE, &list), -1) << r.what;
        EXPECT_EQ(list, nullptr) << r.what;
        EXPECT_EQ(KLIBCErrGet(), ERR_ACCESS_DENIED) << r.what;
    }
    // The same bytes as a root-owned 0644 file are read.
    unlink(SPACE_MAP_FILE);
    harness::WriteFile(SPACE_MAP_FILE, good, 0644);
    EXPECT_EQ(Parse(SPACE_MAP_FILE, &list), 3);
    KESTSpaceInfoListFree(list);
    // An empty document is a parse failure, a root without spaces is no space.
    harness::WriteFile(SPACE_MAP_FILE, "", 0644);
    EXPECT_EQ(Parse(SPACE_MAP_FILE, &list), -1);
    harness::WriteFile(SPACE_MAP_FILE, "<?xml version=\"1.0\"?>\n<spaces>\n</spaces>\n", 0644);
    EXPECT_EQ(Parse(SPACE_MAP_FILE, &list), 0);
    EXPECT_EQ(list, nullptr);
}
