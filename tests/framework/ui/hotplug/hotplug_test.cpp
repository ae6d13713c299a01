/*
 * Feeds uevent texts to the hot-plug watcher and compares its return codes, applied state, slot
 * table and callback calls with fixed tables. The fixture resets the watcher, records each
 * callback in g_calls and writes uevent files whose PHYSDEVPATH tells the watcher which controller
 * a partition belongs to. An add event fills a slot from those files, and a later remove event has
 * to find that slot again, so the order of rows and calls matters. The remaining cases cover
 * releasing a slot while online, size limits, mount requests, the event-code arithmetic and the
 * command-line tool.
 */
#include "framework/ui/kvo_hotplug.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/kvo_memory.h"
#include "platform/sys/kvo_mount.h"
#include "tests/common/capture.h"
#include "tests/support/platform_root.h"

namespace {

using kvo::test::write_file;

// Lives at namespace scope because the callback in SetUp is a lambda without captures and has no
// other way to reach it.
std::vector<std::pair<int32_t, int32_t>> g_calls;

class Hotplug : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls.clear();
    kvo_hotplug_reset([](int32_t slot, int32_t attached) { g_calls.push_back({slot, attached}); });
    // sysfs as the kernel shows the storage behind each controller.
    write_file("/sys/block/sda/sda1/uevent",
               "MAJOR=8\nMINOR=1\nPHYSDEVPATH=/devices/platform/ahci.0/host0/target0\n");
    // The disk letter does not settle the controller here: sdc3 sits under ahci.0 and ends in slot
    // 3, while sdc1 below sits under ehci.0 and ends in slot 13.
    write_file("/sys/block/sdc/sdc3/uevent",
               "MAJOR=8\nMINOR=35\nPHYSDEVPATH=/devices/platform/ahci.0/host2/target2\n");
    write_file("/sys/block/sdb/sdb2/uevent",
               "PHYSDEVPATH=/devices/platform/dwc_otg.0/usb1/1-1/1-1:1.0/host3\n");
    write_file("/sys/block/sdd/sdd1/uevent",
               "PHYSDEVPATH=/devices/platform/dwc_otg.0/usb1/1-1/1-1:1.0/host4\n");
    write_file("/sys/block/sda/sda5/uevent",
               "PHYSDEVPATH=/devices/platform/ehci.0/usb2/2-1/2-1:1.0/host5\n");
    write_file("/sys/block/sdc/sdc1/uevent",
               "PHYSDEVPATH=/devices/platform/ehci.0/usb2/2-1/2-1:1.0/host6\n");
    write_file("/sys/block/mmcblk1/mmcblk1p1/uevent",
               "PHYSDEVPATH=/devices/platform/sdhc.1/mmc_host/mmc1/mmc1:aaaa\n");
  }
};

// One uevent after the other on one watcher: what the poll returns, the state
// applied, the slot's attached flag and the callback's (slot, flag).
TEST_F(Hotplug, UeventTable) {
  // In these rows an attach state is the matching detach state plus 23: sdb2 gives 25 and then 2,
  // sdc3 gives 41 and then 18, online and offline give 46 and 23. Each successful remove row needs
  // its add row earlier in the table, since the slot must be filled before it can be matched.
  struct Row {
    const char* text;
    int result;  // -1 ignored, else the poll's 0/1/2
    int32_t state, slot, attached;
  } rows[] = {
      {"add@/block/ndda/ndda1", -1, 0, 0, 0},
      {"change@/class/power_supply/battery", -1, 0, 0, 0},
      {"add@/devices/platform/ahci.0/host0", -1, 0, 0, 0},
      {"add@/block/sda/sda1", 1, 39, 1, 1},
      {"add@/block/sdc/sdc3", 1, 41, 3, 1},
      {"add@/block/mmcblk1/mmcblk1p1", 1, 37, 20, 1},
      {"add@/block/sdb/sdb2", 1, 25, 8, 1},
      {"add@/block/sda/sda5", 1, 34, 17, 1},
      {"add@/block/sdc/sdc1", 1, 30, 13, 1},
      {"add@/block/sdd/sdd1", 0, 0, 0, 0},  // sdd is not a disk of the USB controllers
      {"remove@/block/mmcblk1/mmcblk1p1", 2, 14, 20, 0},
      {"remove@/block/sdb/sdb2", 2, 2, 8, 0},
      {"remove@/block/sda/sda5", 2, 11, 17, 0},
      {"remove@/block/sdc/sdc3", 2, 18, 3, 0},
      {"remove@/block/sdz/sdz9", 0, 0, 0, 0},  // matches no slot
      {"add@/block/sde/sde2", 0, 0, 0, 0},     // no sysfs file: unclassified
      {"online@/devices/platform/dwc_otg.0/gadget", 1, 46, 0, 0},
      {"offline@/devices/platform/dwc_otg.0/gadget", 2, 23, 0, 0},
  };
  // Number of callbacks seen so far. It moves only on rows with a slot, so a stray callback on any
  // other row shows up as a mismatch.
  size_t calls = 0;
  for (const Row& r : rows) {
    const int got = kvo_hotplug_handle_text(r.text, std::strlen(r.text));
    // An ignored text returns 0, just like a row whose result is 0. The -1 marks rows where the
    // applied state is not compared.
    if (r.result < 0) {
      EXPECT_EQ(got, 0) << r.text;
      EXPECT_EQ(g_calls.size(), calls) << r.text;
      continue;
    }
    EXPECT_EQ(got, r.result) << r.text;
    EXPECT_EQ(kvo_hotplug_get_last_applied_state(), r.state) << r.text;
    if (r.slot) {
      EXPECT_EQ(kvo_hotplug_slot_get_attached(r.slot), r.attached) << r.text;
      ASSERT_EQ(g_calls.size(), calls + 1) << r.text;
      EXPECT_EQ(g_calls.back(), std::make_pair(r.slot, r.attached)) << r.text;
      calls = g_calls.size();
    } else {
      EXPECT_EQ(g_calls.size(), calls) << r.text;
    }
    if (std::strcmp(r.text, "add@/block/mmcblk1/mmcblk1p1") == 0) {
      EXPECT_STREQ(kvo_hotplug_slot_get_path(20), "/sys/block/mmcblk1/mmcblk1p1");
      EXPECT_STREQ(kvo_hotplug_slot_get_remove_event(20), "remove@/block/mmcblk1/mmcblk1p1");
    }
  }
  // The offline row ran last, so its code 23 remains as the online state. Slots 20 and 8 were
  // detached above, which must also have emptied their stored texts.
  EXPECT_EQ(kvo_hotplug_get_online_state(), 23);
  EXPECT_STREQ(kvo_hotplug_slot_get_remove_event(20), "");
  EXPECT_STREQ(kvo_hotplug_slot_get_path(8), "");
}

TEST_F(Hotplug, ReleasingWhileOnlineEmptiesTheLogicalUnit) {
  struct {
    const char* add;
    int32_t slot;
    const char* lun_text;
    int32_t lun;
    const char* message;
  } cases[] = {
      {"add@/block/sda/sda1", 1, "sda1", 2, "disattach primary SATA lun : 2"},
      {"add@/block/mmcblk1/mmcblk1p1", 20, "mmcblk1p1", 3, "disattach primary SD lun : 3"},
  };
  for (auto& c : cases) {
    // The callback registered in SetUp has to survive a reset with nullptr, because the end of
    // this loop expects recorded calls.
    kvo_hotplug_reset(nullptr);
    g_calls.clear();
    char file[128];
    std::snprintf(file, sizeof file, "/sys/devices/platform/dwc_otg.0/gadget/gadget-lun%d/file",
                  c.lun);
    // Seeded with a backing path so that the lone newline read back later proves the release wrote
    // to the file.
    write_file(file, "/dev/backing");
    kvo_hotplug_lun_set_file(c.lun, c.lun_text);
    kvo_hotplug_lun_set_in_use(c.lun, 1);
    ASSERT_EQ(kvo_hotplug_handle_text(c.add, std::strlen(c.add)), 1);
    // 46 is the state the online event produces in UeventTable; it is set directly here, after the
    // attach.
    kvo_hotplug_set_online_state(46);
    kvo::test::StdoutCapture out;
    // The same event again: the slot it named is released first.
    kvo_hotplug_usb_gadget_lun_set(c.add);
    const std::string text = out.take();
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
    EXPECT_EQ(kvo::test::read_file(file), "\n");
    EXPECT_EQ(kvo_hotplug_lun_get_in_use(c.lun), 0);
    EXPECT_EQ(kvo_hotplug_slot_get_attached(c.slot), 0);
    EXPECT_STREQ(kvo_hotplug_slot_get_path(c.slot), "");
    ASSERT_FALSE(g_calls.empty());
    // The attach already recorded a call with flag 1, so only the last entry shows the release.
    EXPECT_EQ(g_calls.back(), std::make_pair(c.slot, 0));
  }
}

TEST_F(Hotplug, OverlongPathsAndTextsAreIgnored) {
  // Taken before the first text, so a block that any of the three inputs leaves allocated makes
  // the final comparison fail.
  const size_t blocks = KVO_mem_outstanding();
  const std::string long_add = "add@/block/" + std::string(1100, 'x');
  EXPECT_EQ(kvo_hotplug_handle_text(long_add.c_str(), long_add.size()), 0);
  const std::string near =
      "add@/block/" + std::string(1020 - 11, 'y');  // "/sys" + path reaches 1024
  EXPECT_EQ(kvo_hotplug_handle_text(near.c_str(), near.size()), 0);
  // The text is 10 + 300 * 2 = 610 characters, well below the lengths tried above, so here the
  // number of components is what reaches a limit.
  std::string many = "add@/block";
  for (int i = 0; i < 300; ++i) many += "/a";
  kvo_hotplug_uevent_parse(many.c_str(), many.size());  // at most 128 components, each freed
  EXPECT_EQ(KVO_mem_outstanding(), blocks);
}

TEST(HotplugCommands, RemountAndTriggerGoThroughThePlatform) {
  EXPECT_EQ(kvo_hotplug_remount_nand4(), 0);
  EXPECT_EQ(kvo_hotplug_remount_nand1(), 0);
  EXPECT_EQ(kvo_hotplug_udev_trigger(), 0);
  // The whole list is compared, so an extra, missing or reordered request fails. Each remount must
  // unmount before it mounts.
  EXPECT_EQ(kvo::platform::mount_requests(),
            (std::vector<std::string>{"umount /nand4", "mount /dev/ndda4 /nand4 vfat 0x400 utf8",
                                      "umount /nand1", "mount /dev/ndda1 /nand1 vfat 0x400 utf8",
                                      "udevadm trigger"}));
  // RUSAGE_CHILDREN covers every child the process has waited for so far. This case therefore has
  // to run before HotplugTool, whose std::system call waits for a shell.
  struct rusage ru {};
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &ru), 0);
  EXPECT_EQ(ru.ru_maxrss, 0) << "no program was started";
}

// Codes with class 2 map to the same slot as the class 1 code 23 higher: 1 and 24 give slot 7, 16
// and 39 give slot 1, 23 and 46 give slot 25. Codes without an entry of their own come back as
// code - 1, as with 18 to 17, 22 to 21 and -3 to -4.
TEST(HotplugEventCodes, ClassifyAndSlotTable) {
  struct {
    int32_t code, klass, slot;
  } cases[] = {{0, 0, -1},  {1, 2, 7},   {2, 2, 8},   {15, 2, 21}, {16, 2, 1},
               {17, 2, 2},  {18, 2, 17}, {21, 2, 20}, {22, 0, 21}, {23, 2, 25},
               {24, 1, 7},  {25, 1, 8},  {38, 1, 21}, {39, 1, 1},  {40, 1, 2},
               {44, 1, 43}, {45, 0, 44}, {46, 1, 25}, {47, 0, 46}, {-3, 0, -4}};
  for (auto c : cases) {
    EXPECT_EQ(kvo_hotplug_event_code_classify(c.code), c.klass) << c.code;
    // Classifying a code also stores it, even when the class is 0, as with 47 or -3.
    EXPECT_EQ(kvo_hotplug_event_code_saved_get(), c.code) << "saved first";
    EXPECT_EQ(kvo_hotplug_event_code_to_slot(c.code), c.slot) << c.code;
  }
  kvo_hotplug_event_code_set(30);
  EXPECT_EQ(kvo_hotplug_event_code_get(), 30);
  kvo_hotplug_event_code_clear();
  EXPECT_EQ(kvo_hotplug_event_code_get(), 0);
  kvo_hotplug_event_code_saved_set(9);
  EXPECT_EQ(kvo_hotplug_event_code_saved_get(), 9);
}

TEST(HotplugTool, PrintsEachLine) {
  // This case does not use the Hotplug fixture, so it writes the sysfs file that the tool needs to
  // place sdc3 in slot 3.
  write_file("/sys/block/sdc/sdc3/uevent", "PHYSDEVPATH=/devices/platform/ahci.0/host2\n");
  write_file("/events.txt", "add@/block/ndda/ndda1\nadd@/block/sdc/sdc3\nremove@/block/sdc/sdc3\n");
  // The shell needs the full path under the test root, while read_file below takes the path
  // relative to that root.
  const std::string out = kvo::test::root() + "/out.txt";
  const std::string cmd = std::string(KVO_BINARY_DIR) + "/tools/kvo-uevent --root " +
                          kvo::test::root() + " " + kvo::test::root() + "/events.txt > " + out +
                          " 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(kvo::test::read_file("/out.txt"),
            "ignored\nstate=41 slot=3 attached=1\nstate=18 slot=3 attached=0\n");
}

}  // namespace
