#include "core/settings/admin_file.h"

#include <errno.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "platform/acl.h"
#include "platform/fs.h"

namespace tw::settings {

namespace {

using namespace admin_read;

constexpr std::string_view kFileName = "管理員檔";
constexpr std::string_view kFolderName = "管理員檔所在的資料夾";

constexpr std::string_view kWrongLocation = "管理員檔的位置不正確";
constexpr std::string_view kFolderIsLink =
    "管理員檔所在的資料夾是連結(junction / symlink),不予信任";
constexpr std::string_view kFolderNotDir = "管理員檔所在的位置不是資料夾";
constexpr std::string_view kLinkInPath =
    "管理員檔所在資料夾的實際位置與預期不同(路徑中有連結),不予信任";
constexpr std::string_view kFileIsLink = "管理員檔是連結(symlink),不予信任";
constexpr std::string_view kFileNotRegular = "管理員檔不是一般檔案";
constexpr std::string_view kFileOutside = "管理員檔的實際位置不在該資料夾內";

std::string cannot_open_folder(std::string_view why) {
  return fmt::format("無法開啟管理員檔所在的資料夾:{}", why);
}
std::string cannot_check(std::string_view why) {
  return fmt::format("無法檢查管理員檔的權限:{}", why);
}
std::string cannot_open_file(std::string_view why) {
  return fmt::format("無法開啟管理員檔:{}", why);
}
std::string cannot_read_file(std::string_view why) {
  return fmt::format("無法讀取管理員檔:{}", why);
}

std::string error_text(int err) { return platform::os_error(err).message; }

using platform::AclEntry;
using platform::kAclGroup;
using platform::kAclGroupObj;
using platform::kAclMask;
using platform::kAclOther;
using platform::kAclUser;
using platform::kAclUserObj;
using platform::kAclWrite;

// What the checks need of an open folder or file, read from its descriptor.
struct Description {
  struct stat st = {};
  std::vector<AclEntry> acl;  // empty: the permission bits say everything
  std::string real_path;
};

std::string fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

Result<std::string> real_path_of(int fd) {
  std::vector<char> buf(4096);
  ssize_t n = readlink(fd_path(fd).c_str(), buf.data(), buf.size());
  if (n < 0) return fail(platform::last_os_error());
  if (std::size_t(n) >= buf.size()) return fail(platform::os_error(ENAMETOOLONG));
  return std::string(buf.data(), std::size_t(n));
}

Result<Description> describe(int fd) {
  Description d;
  if (fstat(fd, &d.st) != 0) return fail(platform::last_os_error());
  if (S_ISLNK(d.st.st_mode)) return d;  // refused for being a link; nothing more to read
  d.acl = TW_TRY(platform::read_access_acl(fd));
  d.real_path = TW_TRY(real_path_of(fd));
  return d;
}

// Only root may own what an administrator placed, and no other account may be able to write it
// (for a folder: create, remove or rename entries in it). In a folder above the administrator
// folder, the sticky bit keeps others from renaming or removing what they do not own, so write
// access for others is harmless there.
std::optional<std::string> owner_and_rights(const struct stat& st, const std::vector<AclEntry>& acl,
                                            std::string_view object, bool sticky_protects) {
  if (st.st_uid != 0)
    return fmt::format("{}的擁有者不是 Administrators / SYSTEM / TrustedInstaller({})", object,
                       fmt::format("uid {}", st.st_uid));
  if (sticky_protects && (st.st_mode & S_ISVTX)) return std::nullopt;
  auto can_modify = [&](std::string who) {
    return fmt::format("{}可被非管理員帳號修改({} 有寫入 / 刪除 / 改權限的權利)", object, who);
  };
  if (acl.empty()) {
    if ((st.st_mode & S_IWGRP) && st.st_gid != 0)
      return can_modify(fmt::format("gid {}", st.st_gid));
    if (st.st_mode & S_IWOTH) return can_modify("others");
    return std::nullopt;
  }
  // The mask entry bounds what named users and groups and the owning group may do.
  std::uint16_t mask = 0x7;
  for (const auto& e : acl)
    if (e.tag == kAclMask) mask = e.perm;
  for (const auto& e : acl) {
    bool writes = (e.perm & mask & kAclWrite) != 0;
    switch (e.tag) {
      case kAclUserObj:
      case kAclMask:
        break;
      case kAclUser:
        if (writes && e.id != 0) return can_modify(fmt::format("uid {}", e.id));
        break;
      case kAclGroupObj:
        if (writes && st.st_gid != 0) return can_modify(fmt::format("gid {}", st.st_gid));
        break;
      case kAclGroup:
        if (writes && e.id != 0) return can_modify(fmt::format("gid {}", e.id));
        break;
      case kAclOther:
        if (e.perm & kAclWrite) return can_modify("others");
        break;
      default:
        return fmt::format("{}的存取控制清單有無法判讀的項目(類型 {})", object, e.tag);
    }
  }
  return std::nullopt;
}

std::string parent_path(std::string_view path) {
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return "";
  return slash == 0 ? std::string("/") : std::string(path.substr(0, slash));
}

// Reads everything from the file behind a checked descriptor. The descriptor was opened as a
// bare path handle (no read right, nothing done to the file); reopening it through /proc gives
// a readable descriptor of exactly the same file, not of whatever the name points to now.
AdminFileRead read_checked_file(int path_fd) {
  int fd = open(fd_path(path_fd).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return Unreadable{cannot_open_file(error_text(errno))};
  platform::File file(fd);
  std::string bytes;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Unreadable{cannot_read_file(error_text(errno))};
    }
    if (n == 0) break;
    bytes.append(buf, std::size_t(n));
  }
  return Trusted{std::move(bytes)};
}

}  // namespace

std::optional<std::string> admin_data_dir() { return std::string("/etc/tarnwright"); }

AdminFileRead check_admin_file_folder(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 == path.size())
    return Untrusted{std::string(kWrongLocation)};
  if (path[0] != '/') return Untrusted{cannot_open_folder("不支援的路徑格式")};
  std::string name = path.substr(slash + 1);

  // The folder's names, and the path that its real location must equal.
  std::vector<std::string> names;
  std::string expected;
  for (std::size_t at = 0; at < slash;) {
    std::size_t end = path.find('/', at);
    if (end == std::string::npos || end > slash) end = slash;
    std::string part = path.substr(at, end - at);
    if (!part.empty() && part != ".") {
      expected += "/" + part;
      names.push_back(std::move(part));
    }
    at = end + 1;
  }
  if (expected.empty()) expected = "/";

  // Walk down from the root without following links. Whether the folders above the
  // administrator folder can be changed by others counts like the folder's own permissions:
  // it decides only once the file has been found.
  std::optional<std::string> folder_problem;
  platform::File dir(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir.is_open()) return Untrusted{cannot_open_folder(error_text(errno))};
  for (std::size_t i = 0; i < names.size(); ++i) {
    struct stat above;
    if (fstat(dir.fd(), &above) != 0) return Untrusted{cannot_check(error_text(errno))};
    auto above_acl = platform::read_access_acl(dir.fd());
    if (!above_acl) return Untrusted{cannot_check(above_acl.error().message)};
    if (!folder_problem)
      folder_problem = owner_and_rights(above, *above_acl, kFolderName, /*sticky_protects=*/true);

    int fd = openat(dir.fd(), names[i].c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT || errno == ENOTDIR) return Missing{};
      return Untrusted{cannot_open_folder(error_text(errno))};
    }
    platform::File next(fd);
    struct stat st;
    if (fstat(fd, &st) != 0) return Untrusted{cannot_check(error_text(errno))};
    bool last = i + 1 == names.size();
    if (S_ISLNK(st.st_mode)) return Untrusted{std::string(last ? kFolderIsLink : kLinkInPath)};
    if (!S_ISDIR(st.st_mode)) {
      if (last) return Untrusted{std::string(kFolderNotDir)};
      return Missing{};  // a file where a folder of the path should be: the path does not exist
    }
    dir = std::move(next);
  }

  auto folder = describe(dir.fd());
  if (!folder) return Untrusted{cannot_check(folder.error().message)};
  if (folder->real_path != expected) return Untrusted{std::string(kLinkInPath)};
  if (!folder_problem)
    folder_problem = owner_and_rights(folder->st, folder->acl, kFolderName, false);
  // Whether a failure to open or describe the file is the file's problem (the location is
  // trustworthy) or part of an untrustworthy location.
  auto open_failure = [&](std::string message) -> AdminFileRead {
    if (folder_problem) return Untrusted{std::move(message)};
    return Unreadable{std::move(message)};
  };

  if (name == "." || name == "..") return open_failure(cannot_open_file("不正確的檔名"));
  int fd = openat(dir.fd(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return Missing{};
    return open_failure(cannot_open_file(error_text(errno)));
  }
  platform::File file(fd);
  struct stat st;
  if (fstat(fd, &st) != 0) return open_failure(cannot_check(error_text(errno)));
  // A folder cannot be opened as the administrator file.
  if (S_ISDIR(st.st_mode)) return open_failure(cannot_open_file(error_text(EISDIR)));
  auto described = describe(fd);
  if (!described) return open_failure(cannot_check(described.error().message));

  if (S_ISLNK(st.st_mode)) return Untrusted{std::string(kFileIsLink)};
  if (!S_ISREG(st.st_mode)) return Untrusted{std::string(kFileNotRegular)};
  if (parent_path(described->real_path) != folder->real_path)
    return Untrusted{std::string(kFileOutside)};
  if (auto why = owner_and_rights(described->st, described->acl, kFileName, false))
    return Untrusted{*why};
  if (folder_problem) return Untrusted{*folder_problem};
  return read_checked_file(fd);
}

}  // namespace tw::settings
