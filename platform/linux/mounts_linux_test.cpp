/*
 * Checks how mounted volumes are listed, how disk space is measured and how network shares are
 * mounted through an outside tool. The first volume test builds its own mount table, sysfs tree
 * and label folder in a temporary folder and compares every listed volume with a table of
 * expectations, while the second reads the machine's real mounts. The share tests put a small
 * shell script in the tool's place, so they need no network: the script records its arguments,
 * prints questions or errors, and the test judges the result and the files it left.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "base/testing/temp_dir.h"
#include "platform/mounts.h"

namespace tw::platform {
namespace {

namespace fs = std::filesystem;

using tw::testing::TempDir;

// Parent folders come first because an ofstream does not create them and would fail without a
// sound.
void write_file(const fs::path& p, std::string_view text, bool executable = false) {
  fs::create_directories(p.parent_path());
  // The stream is a temporary that closes at the end of this statement. A script still open for
  // writing could not be executed.
  std::ofstream(p) << text;
  if (executable) fs::permissions(p, fs::perms::owner_all);
}

// A missing file reads as an empty string, so the caller's comparison fails instead of the read
// throwing.
std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Volumes, KindsLabelsAndLeftOutMountsFromFixture) {
  TempDir tmp;
  const fs::path sys = fs::path(tmp.path()) / "sys";
  write_file(sys / "block/sda/removable", "0\n");
  // Partitions are folders inside their disk and have no "removable" file here. The answer for
  // sdb1 has to come from sdb, whose flag is 1.
  fs::create_directories(sys / "block/sda/sda1");
  fs::create_directories(sys / "block/sda/sda2");
  write_file(sys / "block/sdb/removable", "1\n");
  fs::create_directories(sys / "block/sdb/sdb1");
  // The drive is flagged removable like the stick, yet the test expects "optical", so the flag
  // alone must not settle the kind.
  write_file(sys / "block/sr0/removable", "1\n");
  const fs::path labels = fs::path(tmp.path()) / "by-label";
  fs::create_directories(labels);
  fs::create_symlink("/dev/sdb1", labels / "STICK");
  // The link name holds the four characters \x20 in place of a blank, and the expected label is
  // the decoded "My Data".
  fs::create_symlink("/dev/sda2", labels / "My\\x20Data");
  // The desktop mount service's FUSE folder with one Windows share and one other location.
  const fs::path service = fs::path(tmp.path()) / "gvfs";
  // A share's folder name carries its address: server=nas and share=docs must come out as
  // \\nas\docs, without the user. The sftp folder is expected to be left out.
  fs::create_directories(service / "smb-share:server=nas,share=docs,user=bob");
  fs::create_directories(service / "sftp:host=example.org");

  // Of these 17 mounts 9 are expected back, and the share folder inside the service's mount makes
  // the tenth volume. The two rows on /mnt/over share one mount point: the later tmpfs covers the
  // ext4 disk, so neither may show up. \040 is the octal form of a blank in a mount path. sda4 has
  // no sysfs folder above and must still count as "fixed".
  std::string mountinfo =
      "21 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n"
      "22 21 0:5 / /proc rw - proc proc rw\n"
      "23 21 0:6 / /sys rw - sysfs sysfs rw\n"
      "24 23 0:7 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"
      "25 21 0:8 / /run rw - tmpfs tmpfs rw\n"
      "26 21 8:17 / /media/u/STICK rw - vfat /dev/sdb1 rw\n"
      "27 21 0:40 / /mnt/nas rw - cifs //nas/public rw\n"
      "28 21 0:41 / /mnt/nfs rw - nfs4 nas:/export rw\n"
      "29 21 0:42 / /home/u/remote rw - fuse.sshfs u@host:/srv rw\n"
      "30 21 11:0 / /media/u/DVD ro - iso9660 /dev/sr0 ro\n"
      "31 21 8:2 / /data rw - ext4 /dev/sda2 rw\n"
      "32 21 7:0 / /snap/core/1 ro - squashfs /dev/loop0 ro\n"
      "33 21 8:3 / /mnt/over rw - ext4 /dev/sda3 rw\n"
      "34 21 0:51 / /mnt/over rw - tmpfs tmpfs rw\n"
      "35 21 8:4 / /mnt/space\\040name rw - ext4 /dev/sda4 rw\n"
      "37 21 0:61 / /mnt/cloud rw - fuse.rclone remote: rw\n"
      "36 21 0:60 / " +
      service.string() + " rw - fuse.gvfsd-fuse gvfsd-fuse rw\n";

  VolumeSources src{.mountinfo = "", .sys_root = sys.string(), .by_label = labels.string()};
  std::vector<Volume> volumes = list_volumes_from_text(mountinfo, src);

  struct Expect {
    std::string kind, label, fs;
    // Set only where a network address is expected. The rclone mount names a source too, but its
    // kind is "unknown" and it must have no remote.
    std::optional<std::string> remote;
  };
  const std::string share = (service / "smb-share:server=nas,share=docs,user=bob").string();
  // The cifs source //nas/public is expected with backslashes, as \\nas\public, while the nfs and
  // sshfs sources stay as the table has them.
  const std::map<std::string, Expect> expected = {
      {"/", {"fixed", "", "ext4", {}}},
      {"/data", {"fixed", "My Data", "ext4", {}}},
      {"/home/u/remote", {"network", "", "fuse.sshfs", "u@host:/srv"}},
      {"/media/u/DVD", {"optical", "", "iso9660", {}}},
      {"/media/u/STICK", {"removable", "STICK", "vfat", {}}},
      {"/mnt/nas", {"network", "", "cifs", "\\\\nas\\public"}},
      {"/mnt/nfs", {"network", "", "nfs4", "nas:/export"}},
      {"/mnt/space name", {"fixed", "", "ext4", {}}},
      {"/mnt/cloud", {"unknown", "", "fuse.rclone", {}}},
      {share, {"network", "", "", "\\\\nas\\docs"}},
  };
  std::map<std::string, Expect> got;
  for (const Volume& v : volumes)
    got[v.path] = {std::string(volume_kind_name(v.kind)), v.label, v.fs, v.remote};
  // Equal sizes, together with finding each expected path below, prove that no extra path was
  // listed.
  ASSERT_EQ(got.size(), expected.size());
  for (const auto& [path, want] : expected) {
    SCOPED_TRACE(path);
    // Must stop the test here, since got[path] would otherwise insert an empty entry and compare
    // that.
    ASSERT_TRUE(got.contains(path));
    const Expect& have = got[path];
    EXPECT_EQ(have.kind, want.kind);
    EXPECT_EQ(have.label, want.label);
    EXPECT_EQ(have.fs, want.fs);
    EXPECT_EQ(have.remote, want.remote);
  }
  // Checked on the returned vector, because the map above sorts its keys by itself.
  EXPECT_TRUE(std::ranges::is_sorted(volumes, {}, &Volume::path));
}

TEST(Volumes, RealMountTableListsRootAndNoPseudoFileSystems) {
  std::vector<Volume> volumes = list_volumes();
  ASSERT_FALSE(volumes.empty());
  // Every absolute path begins with "/", so in sorted order the root comes first.
  EXPECT_EQ(volumes.front().path, "/");
  std::set<std::string> seen;
  for (const Volume& v : volumes) {
    SCOPED_TRACE(v.path);
    EXPECT_TRUE(v.path.starts_with('/'));
    // insert reports false for a path that was seen before, so this fails when two volumes share
    // one mount point.
    EXPECT_TRUE(seen.insert(v.path).second);
    for (std::string_view pseudo : {"proc", "sysfs", "cgroup", "cgroup2", "devpts", "tmpfs"})
      EXPECT_NE(v.fs, pseudo);
  }
}

TEST(DiskSpace, RealFolderMissingAndRelativePaths) {
  TempDir tmp;
  auto space = disk_space(fs::path(tmp.path()).string());
  // An assertion that stops the test, as the next lines read through the result.
  ASSERT_TRUE(space);
  EXPECT_GT(space->total, 0u);
  EXPECT_LE(space->free, space->total);
  EXPECT_FALSE(disk_space((fs::path(tmp.path()) / "missing").string()));
  EXPECT_FALSE(disk_space("relative/path"));
  EXPECT_FALSE(disk_space(""));
}

TEST(MountService, FailureTextsMapToNetworkErrors) {
  struct Case {
    std::string_view text;
    // Tells whether the text came from an unmount. It is passed along with the text as the second
    // argument.
    bool unmounting;
    int code;
  };
  // The phrases sit behind different prefixes, so the reason has to be found inside the text. One
  // case spells "doesn't" with a typographic apostrophe (U+2019). Code 0 stands for a text that
  // matches no known reason.
  const Case cases[] = {
      {"Failed to mount Windows share: Permission denied", false, kNetErrAccessDenied},
      {"Failed to mount Windows share: Connection timed out", false, kNetErrBadNetPath},
      {"Failed to mount Windows share: No route to host", false, kNetErrBadNetPath},
      {"Failed to mount Windows share: No such file or directory", false, kNetErrBadNetName},
      {"Operation not supported", false, kNetErrNoNetwork},
      {"volume doesn\u2019t implement mount", false, kNetErrNoNetwork},
      {"Something unexpected", false, 0},
      {"Failed to unmount: Device or resource busy", true, kNetErrOpenFiles},
      {"Containing mount for file /x not found", true, kNetErrNotConnected},
      {"umount: /mnt/nas: must be superuser to unmount.", true, kNetErrAccessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(network_error_of_service_text(c.text, c.unmounting), c.code);
  }
}

// A stand-in for the mount service: a script that records its arguments and answers.
class FakeService : public ::testing::Test {
 protected:
  // Each call overwrites the same script, so a service made earlier would run the newest body.
  // Tests therefore use one service before they make the next. The script's first command writes
  // one argument per line to "args", replacing what an earlier run left.
  MountService service(std::string_view body) {
    fs::path script = fs::path(tmp_.path()) / "fake-gio";
    write_file(script,
               "#!/bin/bash\nprintf '%s\\n' \"$@\" > '" + (fs::path(tmp_.path()) / "args").string() + "'\n" +
                   std::string(body),
               true);
    return MountService{script.string()};
  }
  std::string file(std::string_view name) { return read_file(fs::path(tmp_.path()) / name); }
  fs::path path(std::string_view name) { return fs::path(tmp_.path()) / name; }

  TempDir tmp_;
};

TEST_F(FakeService, AnswersQuestionsThroughItsInputNeverItsArguments) {
  auto svc = service(
      "echo 'Password required for share public on nas'\n"
      "printf 'User [bob]: '; read -r user\n"
      "printf 'Domain [WORKGROUP]: '; read -r domain\n"
      "printf 'Password: '; read -r pass; echo\n"
      "printf '%s|%s|%s' \"$user\" \"$domain\" \"$pass\" > '" +
      path("answers").string() +
      "'\n"
      "exit 0\n");
  // The script asks for user, domain and password in turn and stores what it reads, separated by
  // bars.
  ASSERT_TRUE(mount_network_share("smb://bob@nas/public", "s3cret pass", svc));
  // User and domain get empty lines, which accept the defaults offered in brackets. The password
  // arrives whole, blank included.
  EXPECT_EQ(file("answers"), "||s3cret pass");
  // The password must not be among the arguments, which other processes can read. The "--" ends
  // the options, so an address can never be taken for one.
  EXPECT_EQ(file("args"), "mount\n--\nsmb://bob@nas/public\n");
}

TEST_F(FakeService, RepeatedPasswordQuestionIsRefusedCredentials) {
  // Asking twice means the first password was refused. If the second question were answered too,
  // the script would exit with 0 and look like a success; with its input closed, read fails and it
  // exits with 2.
  auto svc = service(
      "printf 'Password: '; read -r pass; echo\n"
      "printf 'Password: '; read -r pass || exit 2; echo\n"
      "exit 0\n");
  auto r = mount_network_share("smb://nas/public", "wrong", svc);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().os_code, kNetErrAccessDenied);
}

TEST_F(FakeService, FailureTextAlreadyMountedAndMissingService) {
  auto failing = service(
      "echo 'gio: smb://nas/x/: Failed to mount Windows share: No such file or directory' >&2\n"
      "exit 2\n");
  auto r = mount_network_share("smb://nas/x", "", failing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().os_code, kNetErrBadNetName);
  EXPECT_EQ(r.error().message, "Failed to mount Windows share: No such file or directory");

  auto mounted = service("echo 'gio: smb://nas/x/: Location is already mounted' >&2\nexit 2\n");
  // The tool exits with 2 here, but a share that is already mounted is what the caller wanted, so
  // it counts as success.
  EXPECT_TRUE(mount_network_share("smb://nas/x", "", mounted));

  auto busy = service("echo 'gio: file:///mnt/nas: Device or resource busy' >&2\nexit 2\n");
  auto u = unmount_network_share("/mnt/nas", busy);
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error().os_code, kNetErrOpenFiles);
  EXPECT_EQ(file("args"), "mount\n-u\n--\n/mnt/nas\n");

  // A tool that cannot be started gives the same code as a service that cannot mount at all.
  auto absent = mount_network_share("smb://nas/x", "", MountService{path("no-such-tool").string()});
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().os_code, kNetErrNoNetwork);
}

}  // namespace
}  // namespace tw::platform
