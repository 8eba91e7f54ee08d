#include "core/settings/admin_file.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "platform/acl.h"
#include "platform/fs.h"
#include "platform/path_handle.h"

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

using platform::Ownership;

// What the checks need of a pinned folder or file, read through its handle.
struct Description {
  Ownership st;
  std::vector<AclEntry> acl;  // empty: the permission bits say everything
  std::string real_path;
};

Result<Description> describe(const platform::File& handle) {
  Description d;
  d.st = TW_TRY(platform::ownership_of(handle));
  if (d.st.is_symlink()) return d;  // refused for being a link; nothing more to read
  d.acl = TW_TRY(platform::read_access_acl(handle.fd()));
  d.real_path = TW_TRY(platform::real_path_of(handle));
  return d;
}

// Only root may own what an administrator placed, and no other account may be able to write it
// (for a folder: create, remove or rename entries in it). In a folder above the administrator
// folder, the sticky bit keeps others from renaming or removing what they do not own, so write
// access for others is harmless there.
std::optional<std::string> owner_and_rights(const Ownership& st, const std::vector<AclEntry>& acl,
                                            std::string_view object, bool sticky_protects) {
  if (st.uid != 0)
    return fmt::format("{}的擁有者不是 Administrators / SYSTEM / TrustedInstaller({})", object,
                       fmt::format("uid {}", st.uid));
  if (sticky_protects && st.sticky()) return std::nullopt;
  auto can_modify = [&](std::string who) {
    return fmt::format("{}可被非管理員帳號修改({} 有寫入 / 刪除 / 改權限的權利)", object, who);
  };
  if (acl.empty()) {
    if (st.group_may_write() && st.gid != 0) return can_modify(fmt::format("gid {}", st.gid));
    if (st.others_may_write()) return can_modify("others");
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
        if (writes && st.gid != 0) return can_modify(fmt::format("gid {}", st.gid));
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

// Reads everything from the file behind a checked path handle (no read right, nothing done to
// the file). Reopening the handle gives a readable descriptor of exactly the same file, not of
// whatever the name points to now.
AdminFileRead read_checked_file(const platform::File& handle) {
  auto file = platform::reopen_for_reading(handle);
  if (!file) return Unreadable{cannot_open_file(file.error().message)};
  std::string bytes;
  char buf[65536];
  for (;;) {
    auto n = file->read(buf);
    if (!n) return Unreadable{cannot_read_file(n.error().message)};
    if (*n == 0) break;
    bytes.append(buf, *n);
  }
  return Trusted{std::move(bytes)};
}

// The system's "missing" answers for a name on the way: no such item, or a file where a folder
// should be.
bool is_missing(const Error& e) {
  return e.os_code == platform::kErrFileNotFound || e.os_code == platform::kErrPathNotFound;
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
  if (expected.empty()) expected.push_back('/');

  // Walk down from the root without following links. Whether the folders above the
  // administrator folder can be changed by others counts like the folder's own permissions:
  // it decides only once the file has been found.
  std::optional<std::string> folder_problem;
  auto root = platform::open_root_handle();
  if (!root) return Untrusted{cannot_open_folder(root.error().message)};
  platform::File dir = std::move(*root);
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto above = platform::ownership_of(dir);
    if (!above) return Untrusted{cannot_check(above.error().message)};
    auto above_acl = platform::read_access_acl(dir.fd());
    if (!above_acl) return Untrusted{cannot_check(above_acl.error().message)};
    if (!folder_problem)
      folder_problem = owner_and_rights(*above, *above_acl, kFolderName, /*sticky_protects=*/true);

    auto next = platform::open_handle_at(dir, names[i]);
    if (!next) {
      if (is_missing(next.error())) return Missing{};
      return Untrusted{cannot_open_folder(next.error().message)};
    }
    auto st = platform::ownership_of(*next);
    if (!st) return Untrusted{cannot_check(st.error().message)};
    bool last = i + 1 == names.size();
    if (st->is_symlink()) return Untrusted{std::string(last ? kFolderIsLink : kLinkInPath)};
    if (!st->is_dir()) {
      if (last) return Untrusted{std::string(kFolderNotDir)};
      return Missing{};  // a file where a folder of the path should be: the path does not exist
    }
    dir = std::move(*next);
  }

  auto folder = describe(dir);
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
  auto file = platform::open_handle_at(dir, name);
  if (!file) {
    if (file.error().os_code == platform::kErrFileNotFound) return Missing{};
    return open_failure(cannot_open_file(file.error().message));
  }
  auto st = platform::ownership_of(*file);
  if (!st) return open_failure(cannot_check(st.error().message));
  // A folder cannot be opened as the administrator file.
  if (st->is_dir()) return open_failure(cannot_open_file(error_text(EISDIR)));
  auto described = describe(*file);
  if (!described) return open_failure(cannot_check(described.error().message));

  if (st->is_symlink()) return Untrusted{std::string(kFileIsLink)};
  if (!st->is_regular()) return Untrusted{std::string(kFileNotRegular)};
  if (parent_path(described->real_path) != folder->real_path)
    return Untrusted{std::string(kFileOutside)};
  if (auto why = owner_and_rights(described->st, described->acl, kFileName, false))
    return Untrusted{*why};
  if (folder_problem) return Untrusted{*folder_problem};
  return read_checked_file(*file);
}

}  // namespace tw::settings
