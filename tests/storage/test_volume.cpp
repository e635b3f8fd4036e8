// Volume paths: which volume a path lies in.
#include <gtest/gtest.h>

#include "harness.h"
#include "kest/volume.h"
#include "storage_fixture.h"

using namespace storage_test;

TEST(VolumePathParse, Table)
{
    struct Case {
        const char *path;
        int result;
        int32_t number, volClass;
    } cases[] = {
        {"/volume1/share/dir", 1, 1, KEST_VOLUME_CLASS_INTERNAL},
        {"/volume1", 1, 1, KEST_VOLUME_CLASS_INTERNAL},
        {"/volume12/", 1, 12, KEST_VOLUME_CLASS_INTERNAL},
        {"/volume", 1, 0, KEST_VOLUME_CLASS_INTERNAL},    // no digits: number 0
        {"/volume/x", 1, 0, KEST_VOLUME_CLASS_INTERNAL},
        {"/volumeX2", 1, 2, KEST_VOLUME_CLASS_INTERNAL_X},
        {"/volumeX", 1, 0, KEST_VOLUME_CLASS_INTERNAL_X},
        {"/volumeUSB1/usbshare1-1", 1, 1, KEST_VOLUME_CLASS_USB},
        {"/volumeUSB3", 1, 3, KEST_VOLUME_CLASS_USB},
        {"/volumeSATA2/satashare", 1, 2, KEST_VOLUME_CLASS_ESATA},
        {"/volumeSATA", 1, 0, KEST_VOLUME_CLASS_ESATA},
        {"/volume1abc", 0, 0, 0},
        {"/volume0", 1, 0, KEST_VOLUME_CLASS_INTERNAL},
        // Mount points are named with "%d": a leading zero names a folder of
        // the root file system, not a volume.
        {"/volume01", 0, 0, 0},
        {"/volume01/x", 0, 0, 0},
        {"/volume00", 0, 0, 0},
        {"/volumeX01", 0, 0, 0},
        {"/volumeUSB01/usbshare", 0, 0, 0},
        {"/volumeSATA007", 0, 0, 0},
        {"/volume-1", 0, 0, 0},
        {"/volume+1", 0, 0, 0},
        {"/volume 1", 0, 0, 0},
        {"/volume1x", 0, 0, 0},
        {"/volume1/../etc", 1, 1, KEST_VOLUME_CLASS_INTERNAL}, // the first component only
        {"/volumeUSBfoo", 0, 0, 0},          // the USB prefix needs digits then the end or '/'
        {"/volumeSATA1x/y", 0, 0, 0},
        {"/volumeY1", 0, 0, 0},
        {"/volume99999999999", 0, 0, 0},     // no int32 volume number
        {"/Volume1", 0, 0, 0},
        {"volume1", 0, 0, 0},
        {"/tmp/volume1", 0, 0, 0},
        {"", 0, 0, 0},
    };
    for (const Case &c : cases) {
        KESTVOLPATH vp = {-7, -7};
        EXPECT_EQ(KESTVolumePathParse(c.path, &vp), c.result) << c.path;
        if (c.result == 1) {
            EXPECT_EQ(vp.number, c.number) << c.path;
            EXPECT_EQ(vp.volClass, c.volClass) << c.path;
        } else {
            EXPECT_EQ(vp.number, -7) << c.path; // untouched
        }
    }
    EXPECT_EQ(SyslogPriorityOf("NOT supported volume path: /volumeUSBfoo"), LOG_DEBUG);
    ResetErr();
    KESTVOLPATH vp;
    EXPECT_EQ(KESTVolumePathParse(nullptr, &vp), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(KESTVolumePathParse("/volume1", nullptr), -1);
}
