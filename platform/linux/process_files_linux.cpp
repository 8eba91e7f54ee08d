/*
 * Finds which processes hold given files, and reads the two /proc texts needed for that. Files are
 * matched by device and inode, first against the open descriptors of each process the caller may
 * look into, then against the kernel's lock table. The processes found are then described by name,
 * program and service unit. Processes come and go meanwhile, so a failure on a single one skips it
 * or leaves a detail blank, while failing to open /proc fails the whole call.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "platform/folder_walk.h"
#include "platform/fs.h"
#include "platform/process_files.h"

namespace tw::platform {

namespace {

// Reads to the end because /proc files report a size of 0. A file that cannot be opened gives an
// empty text.
std::string read_small(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The whole text must be the number: "12a" fails even though its first digits parse, and out may
// have been changed by then.
template <class T>
bool parse_number(std::string_view text, T& out, int base = 10) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
  return ec == std::errc() && end == text.data() + text.size();
}

// The pieces are views into the line and are valid only as long as its text. Runs of blanks count
// as one, so no piece is empty.
std::vector<std::string_view> split_blanks(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

std::optional<std::string> read_link(const std::string& path) {
  std::string buffer(4096, '\0');
  const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
  // A result that fills the buffer may have been cut short, so it is treated as no answer.
  if (n <= 0 || std::size_t(n) >= buffer.size()) return std::nullopt;
  buffer.resize(std::size_t(n));
  return buffer;
}

}  // namespace

std::vector<LockLine> parse_proc_locks(std::string_view text) {
  std::vector<LockLine> out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // "1: POSIX  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; a waiter's line has "->" after the
    // number and holds nothing yet.
    const auto f = split_blanks(line);
    // Six fields are needed because f[5] is read below.
    if (f.size() < 6 || f[1] == "->") continue;
    const auto pid_text = f[4];
    const auto id = f[5];
    const auto c1 = id.find(':');
    const auto c2 = c1 == std::string_view::npos ? c1 : id.find(':', c1 + 1);
    if (c2 == std::string_view::npos) continue;
    // The device numbers are hexadecimal and the inode is decimal: 08:01:5678 gives major 8, minor
    // 1, inode 5678.
    LockLine lock;
    if (!parse_number(id.substr(0, c1), lock.major, 16) ||
        !parse_number(id.substr(c1 + 1, c2 - c1 - 1), lock.minor, 16) ||
        !parse_number(id.substr(c2 + 1), lock.ino))
      continue;
    std::uint32_t pid = 0;
    // A lock that belongs to an open file description has no owning process and shows -1. The line
    // is kept, without a pid.
    if (pid_text == "-1") {
      lock.pid = std::nullopt;
    } else if (parse_number(pid_text, pid) && pid > 0) {
      lock.pid = pid;
    } else {
      continue;
    }
    out.push_back(lock);
  }
  return out;
}

std::optional<std::string> service_unit_of_cgroup(std::string_view text) {
  // The unified hierarchy's line ("0::/system.slice/ssh.service") when there is one, else the
  // systemd controller's.
  std::optional<std::string_view> group;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const auto c1 = line.find(':');
    const auto c2 = c1 == std::string_view::npos ? c1 : line.find(':', c1 + 1);
    if (c2 == std::string_view::npos) continue;
    const auto controllers = line.substr(c1 + 1, c2 - c1 - 1);
    if (line.substr(0, c1) == "0" && controllers.empty()) {
      // The unified line wins even when a systemd line came before it, so the search can end here.
      group = line.substr(c2 + 1);
      break;
    }
    if (controllers == "name=systemd") group = line.substr(c2 + 1);
  }
  if (!group) return std::nullopt;
  std::string_view leaf = *group;
  while (!leaf.empty() && leaf.back() == '/') leaf.remove_suffix(1);
  // "/system.slice/ssh.service" leaves "ssh.service", and the unit becomes "ssh". A bare "/" has
  // been stripped to nothing and fails the length test below.
  leaf = leaf.substr(leaf.rfind('/') == std::string_view::npos ? 0 : leaf.rfind('/') + 1);
  constexpr std::string_view kSuffix = ".service";
  // The <= also turns away a leaf that is just ".service", with no name in front.
  if (leaf.size() <= kSuffix.size() || !leaf.ends_with(kSuffix)) return std::nullopt;
  leaf.remove_suffix(kSuffix.size());
  // The per-user service manager holds the user's session, not a service of its own.
  if (leaf.starts_with("user@")) return std::nullopt;
  return std::string(leaf);
}

Result<std::vector<FileHolder>> file_holders(const std::vector<FileId>& files) {
  const std::set<FileId> wanted(files.begin(), files.end());
  const uid_t me = ::geteuid();
  auto proc = WalkFolder::open_root("/proc");
  if (!proc) return fail(proc.error());
  // pid -> the files it holds
  std::map<std::uint32_t, std::set<FileId>> held;
  // Processes that passed may_see. The lock table lists everyone's locks, so it is filtered by
  // this set later.
  std::set<std::uint32_t> visible;
  // Root may look into every process, others only into those owned by their own effective user.
  auto may_see = [&](const std::string& dir) {
    struct stat st;
    return ::stat(dir.c_str(), &st) == 0 && (me == 0 || st.st_uid == me);
  };
  FolderLister processes, descriptors;
  processes.start(*proc);
  ListedEntry e;
  while (processes.next(e) == FolderLister::Step::Entry) {
    std::uint32_t pid = 0;
    // Other entries of /proc, such as "self" or "locks", are not numbers.
    if (!parse_number(std::string_view(e.name), pid) || pid == 0) continue;
    const std::string dir = "/proc/" + std::string(e.name);
    if (!may_see(dir)) continue;
    visible.insert(pid);
    if (wanted.empty()) continue;
    auto fds = WalkFolder::open_root(dir + "/fd");
    // The process may have ended since it was listed, or may not let its descriptors be read.
    if (!fds) continue;
    descriptors.start(*fds);
    ListedEntry f;
    while (descriptors.next(f) == FolderLister::Step::Entry) {
      if (f.name[0] == '.') continue;
      struct stat st;
      // The descriptor's link leads to the open file itself, even when its name is gone.
      if (::fstatat(fds->fd(), f.name, &st, 0) != 0) continue;
      const FileId id{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
      // A set per process, so several descriptors on one file count once.
      if (wanted.contains(id)) held[pid].insert(id);
    }
  }

  // Locks name their process even when it reached the file through a descriptor it got from
  // another one.
  for (const auto& lock : parse_proc_locks(read_small("/proc/locks"))) {
    if (!lock.pid || !visible.contains(*lock.pid)) continue;
    // The lock table gives major and minor separately, so the device number is split for the
    // comparison.
    for (const auto& id : wanted)
      if (::major(dev_t(id.dev)) == lock.major && ::minor(dev_t(id.dev)) == lock.minor &&
          id.ino == lock.ino)
        held[*lock.pid].insert(id);
  }

  std::vector<FileHolder> out;
  // The map is ordered, so the result comes sorted by pid. A process that has ended by now stays
  // in it, with an empty name and no program path.
  for (const auto& [pid, ids] : held) {
    const std::string dir = "/proc/" + std::to_string(pid);
    FileHolder h;
    h.pid = pid;
    h.name = read_small(dir + "/comm");
    while (!h.name.empty() && h.name.back() == '\n') h.name.pop_back();
    h.exe = read_link(dir + "/exe");
    h.unit = service_unit_of_cgroup(read_small(dir + "/cgroup"));
    // Counts distinct files among those asked for, not descriptors or locks.
    h.files = std::uint32_t(ids.size());
    out.push_back(std::move(h));
  }
  return out;
}

}  // namespace tw::platform
