/*
 * Checks the drive list against a made-up mount table and against the machine running the tests.
 * The first test writes a mount table, a device tree and a label folder under a temporary
 * directory and hands their paths to the listing, so the kind rules can be checked without real
 * devices. The other tests ask the running system, so they assert relations between sizes and
 * paths, not exact figures.
 */
#include "core/drives/drives.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace tw::drives {
namespace {

namespace fs = std::filesystem;

TEST(ListDrives, RecordsFollowTheDriveKindRules) {
  // mkdtemp fills in the X's in place, so the template has to be a named, writable string.
  std::string tmpl = (fs::temp_directory_path() / "tw-drives-XXXXXX").string();
  fs::path tmp = ::mkdtemp(tmpl.data());
  fs::create_directories(tmp / "sys/block/sdb/sdb1");
  fs::create_directories(tmp / "sys/block/sdb/sdb2");
  // The flag is set once, on the disk sdb, and is expected to count for its partitions sdb1 and
  // sdb2.
  std::ofstream(tmp / "sys/block/sdb/removable") << "1\n";
  fs::create_directories(tmp / "by-label");
  fs::create_symlink("/dev/sdb1", tmp / "by-label/STICK");
  // This directory exists, so its space can be read although nothing is really mounted there.
  fs::create_directories(tmp / "stick");
  const std::string stick = (tmp / "stick").string();
  const std::string gone = (tmp / "gone").string();  // a mount point that cannot be asked

  std::ofstream(tmp / "mountinfo")
      << "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
      << "2 1 8:17 / " << stick << " rw - vfat /dev/sdb1 rw\n"
      << "3 1 8:18 / " << gone << "/card rw - vfat /dev/sdb2 rw\n"   // removable, no answer
      << "4 1 11:0 / " << gone << "/dvd ro - iso9660 /dev/sr0 ro\n"  // optical, no answer
      << "5 1 8:5 / " << gone << "/fixed rw - ext4 /dev/sda5 rw\n"   // fixed, no answer
      << "6 1 0:40 / " << gone << "/nas rw - cifs //nas/public rw\n";
  platform::VolumeSources src{(tmp / "mountinfo").string(), (tmp / "sys").string(),
                              (tmp / "by-label").string()};
  std::map<std::string, Drive> by_path;
  for (Drive& d : list_drives(src)) by_path[d.path] = d;

  // Six mounts less the card and the dvd leave the root, the stick, the fixed volume and the
  // share.
  ASSERT_EQ(by_path.size(), 4u);
  EXPECT_FALSE(by_path.contains(gone + "/card"));
  EXPECT_FALSE(by_path.contains(gone + "/dvd"));

  const Drive& root = by_path.at("/");
  EXPECT_EQ(root.kind, "fixed");
  EXPECT_EQ(root.fs, "ext4");
  EXPECT_GT(root.total, 0u);

  const Drive& usb = by_path.at(stick);
  EXPECT_EQ(usb.kind, "removable");
  EXPECT_TRUE(usb.removable);
  EXPECT_EQ(usb.label, "STICK");
  EXPECT_EQ(usb.fs, "vfat");
  EXPECT_GT(usb.total, 0u);

  // A fixed volume that cannot be asked stays in the list, but not even the ext4 of its mount line
  // is reported.
  const Drive& fixed = by_path.at(gone + "/fixed");
  EXPECT_EQ(fixed.kind, "fixed");
  EXPECT_EQ(fixed.label, "");
  EXPECT_EQ(fixed.fs, "");
  EXPECT_EQ(fixed.total, 0u);

  // A network drive is never asked for its volume; the record is whole regardless.
  const Drive& nas = by_path.at(gone + "/nas");
  // Comparing the text also pins the key order. The mount source //nas/public becomes
  // \\nas\public, and JSON doubles each backslash.
  EXPECT_EQ(
      to_json_text(drive_json(nas)),
      R"({"path":")" + gone +
          R"(/nas","label":"","fs":"","total":0,"free":0,"removable":false,"kind":"network","remote":"\\\\nas\\public"})");
  EXPECT_EQ(drive_json(usb)["remote"], nullptr);
  fs::remove_all(tmp);
}

TEST(ListDrives, RealSystemListsTheRootWithItsSpace) {
  std::vector<Drive> drives = list_drives();
  auto root = std::ranges::find(drives, std::string("/"), &Drive::path);
  ASSERT_NE(root, drives.end());
  EXPECT_GT(root->total, 0u);
  EXPECT_TRUE(std::ranges::is_sorted(drives, {}, &Drive::path));
}

TEST(DriveSpace, PairForAFolderNullForAMissingPath) {
  ojson space = drive_space_json(fs::temp_directory_path().string());
  ASSERT_TRUE(space.is_array());
  ASSERT_EQ(space.size(), 2u);
  EXPECT_GT(space[0].get<std::uint64_t>(), 0u);
  EXPECT_LE(space[1].get<std::uint64_t>(), space[0].get<std::uint64_t>());
  EXPECT_TRUE(drive_space_json("/no/such/folder/anywhere").is_null());
}

}  // namespace
}  // namespace tw::drives
