#include <fcntl.h>
#include <fmt/format.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

#include "base/io_kind.h"
#include "platform/folder_walk.h"
#include "platform/fs.h"
#include "platform/known_folders.h"
#include "platform/trash.h"

namespace tw::platform {

namespace {

constexpr std::string_view kInfoSuffix = ".trashinfo";
constexpr std::string_view kSizesName = "directorysizes";
// Past this many names taken the trash folder is not usable for that name.
constexpr int kMaxNameTries = 10000;
// A directorysizes file larger than this is not read (it is rebuilt from what is added now).
constexpr std::size_t kMaxSizesBytes = 8u << 20;
constexpr std::size_t kMaxInfoBytes = 64u << 10;

Error no_trash_error(std::string_view why) {
  return Error(fmt::format("no recycle bin: {}", why), std::string(io_kind::kUnsupported));
}

Result<struct stat> lstat_at(int dirfd, const std::string& name) {
  struct stat st;
  if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return std::unexpected(last_os_error());
  return st;
}

Result<struct stat> fstat_of(const File& f) {
  struct stat st;
  if (::fstat(f.fd(), &st) != 0) return std::unexpected(last_os_error());
  return st;
}

Result<File> open_dir_at(int dirfd, const std::string& name) {
  File f(::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!f.is_open()) return std::unexpected(last_os_error());
  return f;
}

// Opens the folder `name` of `dirfd`, creating it (private) when it is missing. A link or a file
// in its place is refused.
Result<File> open_or_make_dir_at(int dirfd, const std::string& name) {
  if (::mkdirat(dirfd, name.c_str(), kPrivateDirMode) != 0 && errno != EEXIST)
    return std::unexpected(last_os_error());
  return open_dir_at(dirfd, name);
}

std::string last_name_of(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The folder the item's info file and the trashed item itself go to.
struct TrashFolder {
  std::string dir;  // the trash folder
  std::string top;  // the top folder of a volume trash; empty for the home trash
  File files;
  File info;
  bool dirty = false;  // items went in since the last flush
  void flush() {
    if (!dirty) return;
    (void)::fsync(info.fd());
    (void)::fsync(files.fd());
    dirty = false;
  }
};

// The top folder of the mounted file system that holds `dir` (an absolute path without links on
// the device `dev`): the last folder upwards that is still on that device and not itself mounted
// over something.
std::string mount_top_of(std::string_view dir, std::uint64_t dev) {
  std::string cur(dir);
  for (;;) {
    auto st = stat_path(cur, false);
    if (!st || st->mount_root || cur == "/") return cur;
    std::string up(parent_of(cur));
    auto ust = stat_path(up, false);
    if (!ust || ust->dev != dev) return cur;
    cur = std::move(up);
  }
}

std::string uid_text() { return std::to_string(::geteuid()); }

// The trash folder inside the top folder `topfd`, without creating anything; how far it got.
enum class VolumeTrash { Admin, Own, OwnMissing, None };

// $top/.Trash is usable when it is a real folder (no link) with the sticky bit.
bool admin_trash_ok(int topfd) {
  auto st = lstat_at(topfd, ".Trash");
  return st && S_ISDIR(st->st_mode) && (st->st_mode & S_ISVTX);
}

bool owned_dir(const struct stat& st) { return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid(); }

VolumeTrash probe_volume_trash(const File& top) {
  const std::string uid = uid_text();
  if (admin_trash_ok(top.fd())) {
    if (auto admin = open_dir_at(top.fd(), ".Trash")) {
      auto own = lstat_at(admin->fd(), uid);
      if (own && owned_dir(*own)) return VolumeTrash::Admin;
      if (!own && own.error().os_code == kErrFileNotFound &&
          ::faccessat(admin->fd(), ".", W_OK | X_OK, AT_EACCESS) == 0)
        return VolumeTrash::Admin;
    }
  }
  auto own = lstat_at(top.fd(), ".Trash-" + uid);
  if (own) return owned_dir(*own) ? VolumeTrash::Own : VolumeTrash::None;
  if (own.error().os_code != kErrFileNotFound) return VolumeTrash::None;
  return ::faccessat(top.fd(), ".", W_OK | X_OK, AT_EACCESS) == 0 ? VolumeTrash::OwnMissing
                                                                 : VolumeTrash::None;
}

Result<TrashFolder> finish_folder(File trash, std::string dir, std::string top) {
  auto st = TW_TRY(fstat_of(trash));
  if (!owned_dir(st)) return std::unexpected(no_trash_error("the trash folder is not the user's"));
  TrashFolder f;
  f.files = TW_TRY(open_or_make_dir_at(trash.fd(), "files"));
  f.info = TW_TRY(open_or_make_dir_at(trash.fd(), "info"));
  f.dir = std::move(dir);
  f.top = std::move(top);
  return f;
}

Result<TrashFolder> open_volume_trash(const std::string& top_path) {
  auto top = open_folder_without_links(top_path);
  if (!top) return std::unexpected(no_trash_error(top.error().message));
  const std::string uid = uid_text();
  const std::string base = top_path == "/" ? "" : top_path;
  if (admin_trash_ok(top->fd())) {
    if (auto admin = open_dir_at(top->fd(), ".Trash")) {
      // Checked again on the opened folder: it cannot have been swapped since the look above.
      auto ast = fstat_of(*admin);
      if (ast && (ast->st_mode & S_ISVTX)) {
        if (auto own = open_or_make_dir_at(admin->fd(), uid)) {
          auto f = finish_folder(std::move(*own), base + "/.Trash/" + uid, top_path);
          if (f) return f;
        }
      }
    }
  }
  auto own = open_or_make_dir_at(top->fd(), ".Trash-" + uid);
  if (!own) return std::unexpected(no_trash_error(own.error().message));
  auto f = finish_folder(std::move(*own), base + "/.Trash-" + uid, top_path);
  if (!f && !f.error().is(io_kind::kUnsupported))
    return std::unexpected(no_trash_error(f.error().message));
  return f;
}

Result<TrashFolder> open_home_trash(const TrashPlaces& places) {
  if (places.home_trash.empty() || places.home_trash.front() != '/')
    return std::unexpected(no_trash_error("no home trash folder"));
  TW_TRY(ensure_private_dir(places.home_trash));
  File trash(::open(places.home_trash.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!trash.is_open()) return std::unexpected(last_os_error());
  return finish_folder(std::move(trash), places.home_trash, "");
}

// The device of the home trash, or of the nearest existing folder above it.
std::optional<std::uint64_t> home_trash_dev(const TrashPlaces& places) {
  if (places.home_trash.empty() || places.home_trash.front() != '/') return std::nullopt;
  std::string cur = places.home_trash;
  for (;;) {
    if (auto st = stat_path(cur, true)) return st->dev;
    if (cur == "/") return std::nullopt;
    cur = std::string(parent_of(cur));
  }
}

// A name in files/ for the `n`th try: the item's own name first, then "stem.n.ext". Cut so
// that the info file's name still fits the file system's name limit.
std::string trash_name(std::string_view name, int n) {
  std::string stem(name), ext;
  auto dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0) {
    stem = std::string(name.substr(0, dot));
    ext = std::string(name.substr(dot));
  }
  std::string number = n <= 1 ? "" : fmt::format(".{}", n);
  const std::size_t limit = NAME_MAX - kInfoSuffix.size();
  if (ext.size() + number.size() > limit / 2) ext.clear(), stem = std::string(name);
  std::size_t room = limit - ext.size() - number.size();
  if (stem.size() > room) {
    std::size_t cut = room;
    // Never cut inside a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    stem.resize(cut);
  }
  return stem + number + ext;
}

std::string local_date_now() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return buf;
}

Result<void> write_all_fd(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::optional<std::string> read_small_at(int dirfd, const std::string& name, std::size_t cap) {
  File f(::openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!f.is_open()) return std::nullopt;
  auto st = fstat_of(f);
  if (!st || !S_ISREG(st->st_mode) || static_cast<std::size_t>(st->st_size) > cap)
    return std::nullopt;
  std::string text;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(f.fd(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    if (text.size() > cap) return std::nullopt;
  }
  return text;
}

// Disk usage in bytes of everything below the open folder `folder` on its own file system, links
// not followed (what the desktop's trash shows as the folder's size).
std::uint64_t disk_usage(File folder) {
  const WalkFolder root = WalkFolder::adopt(folder.release());
  std::uint64_t total = 0;
  TreeVisit visit;
  visit.entry = [&](const TreeEntry& e) {
    // Deeper than this nothing more is counted.
    constexpr std::uint32_t kDeepest = 257;
    if (e.depth > kDeepest) return TreeStep::Skip;
    struct stat st;
    if (::fstatat(e.folder->fd(), e.name, &st, AT_SYMLINK_NOFOLLOW) == 0)
      total += static_cast<std::uint64_t>(st.st_blocks) * 512;
    return e.depth == kDeepest ? TreeStep::Skip : TreeStep::Continue;
  };
  (void)walk_tree(root, visit);
  return total;
}

// Rewrites the directorysizes file of a trash folder: entries named in `drop` go, `add` joins,
// and entries whose item is no longer in files/ are left out. The new file replaces the old one
// by a rename, so a reader never sees half a file. It is a cache: failures are ignored.
void update_directory_sizes(const std::string& trash_dir, const std::vector<std::string>& drop,
                            const std::vector<DirectorySize>& add) {
  File trash(::open(trash_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!trash.is_open()) return;
  auto files = open_dir_at(trash.fd(), "files");
  if (!files) return;
  auto old = read_small_at(trash.fd(), std::string(kSizesName), kMaxSizesBytes);
  if (!old && add.empty()) return;  // nothing listed, nothing to list
  std::vector<DirectorySize> entries;
  if (old) entries = parse_directory_sizes(*old);
  const std::unordered_set<std::string_view> dropped(drop.begin(), drop.end());
  std::unordered_set<std::string_view> added;
  for (const auto& a : add) added.insert(a.name);
  std::erase_if(entries, [&](const DirectorySize& e) {
    if (dropped.contains(e.name) || added.contains(e.name)) return true;
    struct stat st;
    return ::fstatat(files->fd(), e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0;
  });
  entries.insert(entries.end(), add.begin(), add.end());
  const std::string text = directory_sizes_text(entries);
  std::string temp = fmt::format("{}.{}", kSizesName, random_name(8));
  File out(::openat(trash.fd(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0600));
  if (!out.is_open()) return;
  bool ok = write_all_fd(out.fd(), text).has_value() && ::fsync(out.fd()) == 0;
  (void)out.close();
  if (!ok || ::renameat(trash.fd(), temp.c_str(), trash.fd(), std::string(kSizesName).c_str()) != 0)
    ::unlinkat(trash.fd(), temp.c_str(), 0);
}

// Moves the item `name` of the open folder `parent` into `folder`.
Result<TrashedItem> move_into(TrashFolder& folder, int parent, const std::string& name,
                              const std::string& path, bool is_dir) {
  std::string path_field;
  if (folder.top.empty()) {
    path_field = percent_encode_path(path);
  } else {
    std::string_view rel = path;
    rel.remove_prefix(folder.top == "/" ? 1 : folder.top.size() + 1);
    path_field = percent_encode_path(rel);
  }
  const std::string info_text = trash_info_text(path_field, local_date_now());
  for (int n = 1; n <= kMaxNameTries; ++n) {
    const std::string cand = trash_name(name, n);
    const std::string info_name = cand + std::string(kInfoSuffix);
    // Claiming the info file's name first is what makes the name ours among all programs that
    // use this trash folder.
    File info(::openat(folder.info.fd(), info_name.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!info.is_open()) {
      if (errno == EEXIST) continue;
      return std::unexpected(last_os_error());
    }
    // Not flushed one by one: the caller flushes the info and files folders once per batch. A
    // crash before that can leave an item in files/ with an empty info file, hidden from the
    // listing but never lost; a flush per item would cost more than the move itself.
    auto written = write_all_fd(info.fd(), info_text);
    (void)info.close();
    auto drop_info = [&] { ::unlinkat(folder.info.fd(), info_name.c_str(), 0); };
    if (!written) {
      drop_info();
      return std::unexpected(written.error());
    }
    int rc = ::renameat2(parent, name.c_str(), folder.files.fd(), cand.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && errno == EINVAL) {
      // A file system that cannot refuse atomically: our own private files/ folder holds
      // nothing under the name its info file was just claimed for, so a plain rename is safe
      // once that is checked.
      struct stat st;
      if (::fstatat(folder.files.fd(), cand.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 &&
          errno == ENOENT)
        rc = ::renameat(parent, name.c_str(), folder.files.fd(), cand.c_str());
      else
        errno = EEXIST;
    }
    if (rc != 0) {
      const int err = errno;
      drop_info();
      if (err == EEXIST) continue;  // a stray item in files/ without an info file
      return std::unexpected(os_error(err));
    }
    folder.dirty = true;
    if (is_dir) {
      auto moved = open_dir_at(folder.files.fd(), cand);
      struct stat ist;
      if (moved && ::fstatat(folder.info.fd(), info_name.c_str(), &ist, 0) == 0) {
        std::uint64_t size = disk_usage(std::move(*moved));
        update_directory_sizes(folder.dir, {}, {{size, ist.st_mtim.tv_sec, cand}});
      }
    }
    return TrashedItem{folder.dir, cand, path};
  }
  return std::unexpected(no_trash_error("no free name in the trash folder"));
}

struct ItemParts {
  std::string parent;
  std::string name;
};

Result<ItemParts> split_item(std::string_view path) {
  if (path.empty() || path.front() != '/') return std::unexpected(os_error(EINVAL));
  std::string name = last_name_of(path);
  if (name.empty() || name == "/" || name == "." || name == "..")
    return std::unexpected(os_error(EINVAL));
  return ItemParts{std::string(parent_of(path)), std::move(name)};
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int hex_value(char c) {
  if (c <= '9') return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// The restore target of an info file's path: absolute, normalised as text, without "." or ".."
// names (which would let an info file name a place outside the trash's own file system top).
std::optional<std::string> restore_target(const std::string& top, const std::string& path) {
  if (path.empty()) return std::nullopt;
  std::string full;
  if (path.front() == '/') {
    full = path;
  } else {
    if (top.empty()) return std::nullopt;  // the home trash names absolute paths only
    full = (top == "/" ? std::string() : top) + "/" + path;
  }
  std::string out;
  std::size_t i = 0;
  while (i < full.size()) {
    std::size_t j = full.find('/', i);
    if (j == std::string::npos) j = full.size();
    std::string_view part(full.data() + i, j - i);
    if (part == "." || part == "..") return std::nullopt;
    if (!part.empty()) {
      out += '/';
      out += part;
    }
    i = j + 1;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// Folders opened by a recipe and kept open a bounded number at a time. A folder dropped to make
// room is opened again when needed, and must then be the very folder first opened (same device
// and inode), so a folder swapped meanwhile is refused instead of used.
class OpenFolders {
 public:
  using Opener = std::function<Result<File>()>;
  static constexpr std::size_t kMaxOpen = 32;

  std::size_t add(Opener open) {
    entries_.push_back({std::move(open), {}, 0, std::nullopt});
    return entries_.size() - 1;
  }

  Result<int> fd(std::size_t index) {
    Entry& e = entries_[index];
    e.used = ++clock_;
    if (e.dir.is_open()) return e.dir.fd();
    File dir = TW_TRY(e.open());
    auto st = TW_TRY(fstat_of(dir));
    const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
    if (!e.id) e.id = id;
    if (*e.id != id) return std::unexpected(os_error(ENOENT));
    if (open_.size() >= kMaxOpen) {
      auto oldest = std::min_element(open_.begin(), open_.end(), [&](std::size_t a, std::size_t b) {
        return entries_[a].used < entries_[b].used;
      });
      (void)entries_[*oldest].dir.close();
      *oldest = index;
    } else {
      open_.push_back(index);
    }
    e.dir = std::move(dir);
    return e.dir.fd();
  }

 private:
  struct Entry {
    Opener open;
    File dir;
    std::uint64_t used;
    std::optional<std::pair<dev_t, ino_t>> id;
  };
  std::vector<Entry> entries_;
  std::vector<std::size_t> open_;
  std::uint64_t clock_ = 0;
};

OpenFolders::Opener trash_files_opener(std::string dir) {
  return [dir = std::move(dir)]() -> Result<File> {
    File trash(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!trash.is_open()) return std::unexpected(last_os_error());
    return open_dir_at(trash.fd(), "files");
  };
}

OpenFolders::Opener folder_opener(std::string dir) {
  return [dir = std::move(dir)] { return open_folder_without_links(dir); };
}

}  // namespace

TrashPlaces default_trash_places() {
  TrashPlaces p;
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && data[0] == '/') {
    p.home_trash = std::string(data) + "/Trash";
  } else if (auto home = home_folder()) {
    p.home_trash = *home + "/.local/share/Trash";
  }
  return p;
}

namespace {

// What a run of trashes shares, so that each folder is looked at once however many items it
// holds: the home trash and its device, the trash folder of each file system top met, and the
// source folders, each opened once (a bounded number at a time) and reached again only through
// that descriptor. Every item is checked and moved by its name inside its folder's descriptor,
// never by a path resolved again.
class TrashSession {
 public:
  // Where one item goes, as `check` found it.
  struct Plan {
    std::size_t source = 0;  // the folder that holds the item
    std::string name;
    std::string full;  // the item's absolute path, as its info file names it
    bool is_dir = false;
    bool home = false;  // the home trash; else the trash folder of the source's file system top
  };

  explicit TrashSession(const TrashPlaces& places) : places_(places) {}
  ~TrashSession() { flush(); }

  // Whether the item at `path` (absolute, parent without links) can go to a trash folder on its
  // own file system now; nothing is created to find out.
  Result<Plan> check(std::string_view path) {
    auto parts = TW_TRY(split_item(path));
    const std::size_t index = TW_TRY(source(parts.parent));
    Source& src = sources_[index];
    const FileStat st = TW_TRY(stat_at(TW_TRY(folders_.fd(src.folder)), parts.name));
    // A folder on another device than its parent is a mount point; so is anything the kernel
    // marks as the root of a mount (a bind mount of the same file system).
    if ((st.is_dir() && st.dev != src.dev) || st.mount_root)
      return std::unexpected(no_trash_error("a mount point cannot go to the trash"));
    Plan plan;
    plan.source = index;
    plan.full = (parts.parent == "/" ? "" : parts.parent) + "/" + parts.name;
    plan.name = std::move(parts.name);
    plan.is_dir = st.is_dir();
    if (!home_dev_) home_dev_ = home_trash_dev(places_);
    plan.home = *home_dev_ == st.dev;
    if (!plan.home) TW_TRY(volume_can_take(src));
    return plan;
  }

  // Moves the item `check` planned into its trash folder.
  Result<TrashedItem> move(const Plan& plan) {
    Source& src = sources_[plan.source];
    const int parent = TW_TRY(folders_.fd(src.folder));
    if (plan.home && !home_failed_) {
      if (!home_) {
        if (auto opened = open_home_trash(places_))
          home_.emplace(std::move(*opened));
        else
          home_failed_ = true;
      }
      if (home_) {
        auto moved = move_into(*home_, parent, plan.name, plan.full, plan.is_dir);
        // The same device seen through another mount: the volume's own trash is the place.
        if (moved || moved.error().os_code != kErrNotSameDevice) return moved;
      }
    }
    TrashFolder* volume = TW_TRY(volume_trash(top_of(src)));
    auto moved = move_into(*volume, parent, plan.name, plan.full, plan.is_dir);
    if (!moved && moved.error().os_code == kErrNotSameDevice)
      return std::unexpected(no_trash_error("the trash folder is on another file system"));
    return moved;
  }

  void flush() {
    if (home_) home_->flush();
    for (auto& [top, folder] : volumes_) folder.flush();
  }

 private:
  struct Source {
    std::size_t folder = 0;  // in `folders_`
    std::uint64_t dev = 0;
    std::string path;
    std::optional<std::string> top;  // the top of its file system, once asked for
  };

  // The source folder `dir`, opened without links the first time it is met.
  Result<std::size_t> source(const std::string& dir) {
    if (auto it = source_keys_.find(dir); it != source_keys_.end()) return it->second;
    Source src;
    src.folder = folders_.add(folder_opener(dir));
    src.dev = TW_TRY(stat_fd(TW_TRY(folders_.fd(src.folder)))).dev;
    src.path = dir;
    sources_.push_back(std::move(src));
    source_keys_.emplace(dir, sources_.size() - 1);
    return sources_.size() - 1;
  }

  const std::string& top_of(Source& src) {
    if (!src.top) src.top = mount_top_of(src.path, src.dev);
    return *src.top;
  }

  // Whether the file system top of `src` has a trash folder the user may use or make.
  Result<void> volume_can_take(Source& src) {
    const std::string& top = top_of(src);
    if (volumes_.contains(top)) return {};
    auto [it, fresh] = volume_ok_.try_emplace(top, false);
    if (fresh) {
      auto topfd = open_folder_without_links(top);
      it->second = topfd && probe_volume_trash(*topfd) != VolumeTrash::None;
    }
    if (!it->second) return std::unexpected(no_trash_error("no usable trash folder there"));
    return {};
  }

  Result<TrashFolder*> volume_trash(const std::string& top) {
    if (auto it = volumes_.find(top); it != volumes_.end()) return &it->second;
    // Few file systems take part in one run; past a handful the oldest is flushed and closed.
    if (volumes_.size() >= 8) {
      volumes_.begin()->second.flush();
      volumes_.erase(volumes_.begin());
    }
    auto opened = TW_TRY(open_volume_trash(top));
    return &volumes_.emplace(top, std::move(opened)).first->second;
  }

  const TrashPlaces& places_;
  std::optional<std::optional<std::uint64_t>> home_dev_;
  std::optional<TrashFolder> home_;
  bool home_failed_ = false;
  std::map<std::string, TrashFolder> volumes_;
  std::unordered_map<std::string, bool> volume_ok_;
  OpenFolders folders_;
  std::vector<Source> sources_;
  std::unordered_map<std::string, std::size_t> source_keys_;
};

}  // namespace

bool trash_can_take(std::string_view path, const TrashPlaces& places) {
  TrashSession session(places);
  return session.check(path).has_value();
}

Result<TrashedItem> trash_item(std::string_view path, const TrashPlaces& places) {
  TrashSession session(places);
  return session.move(TW_TRY(session.check(path)));
}

Result<TrashedItem> trash_item_as(std::string_view path, std::string_view original_path,
                                  const TrashPlaces& places) {
  if (original_path.empty() || original_path.front() != '/')
    return std::unexpected(os_error(EINVAL));
  TrashSession session(places);
  auto plan = TW_TRY(session.check(path));
  plan.full = std::string(original_path);
  return session.move(plan);
}

Result<std::vector<TrashedItem>> trash_items(std::span<const std::string> paths,
                                             const TrashPlaces& places) {
  TrashSession session(places);
  // The items are taken folder by folder (in their given order within a folder), so that each
  // folder is opened once even when the list goes back and forth between more folders than stay
  // open; the answer keeps the given order.
  std::vector<std::size_t> order(paths.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return parent_of(paths[a]) < parent_of(paths[b]);
  });
  // Every item is checked before the first one moves: one that cannot go refuses the batch.
  std::vector<TrashSession::Plan> plans;
  plans.reserve(paths.size());
  for (std::size_t i : order) plans.push_back(TW_TRY(session.check(paths[i])));
  std::vector<std::optional<TrashedItem>> moved(paths.size());
  for (std::size_t k = 0; k < order.size(); ++k) {
    auto r = session.move(plans[k]);
    if (!r) {
      session.flush();
      std::vector<TrashedItem> back;
      for (std::size_t j = 0; j < k; ++j) back.push_back(std::move(*moved[order[j]]));
      (void)restore_trashed(back);
      return std::unexpected(std::move(r.error()));
    }
    moved[order[k]] = std::move(*r);
  }
  session.flush();
  std::vector<TrashedItem> out;
  out.reserve(paths.size());
  for (auto& m : moved) out.push_back(std::move(*m));
  return out;
}

Result<void> restore_trashed(std::span<const TrashedItem> items) {
  // Folders are reached through descriptors, a bounded number at a time, however many items.
  OpenFolders folders;
  struct Step {
    std::size_t item;    // in `items`
    std::size_t files;   // the files/ folder of the item's trash
    std::size_t target;  // the folder it goes back to
    std::string target_name;
  };
  std::vector<Step> steps;
  steps.reserve(items.size());
  std::unordered_map<std::string, std::size_t> trash_keys, target_keys;
  std::unordered_map<std::string, std::string> real_parents;
  // The items are taken folder by folder, so that each folder is opened once even when the list
  // goes back and forth between more folders than stay open.
  std::vector<std::size_t> order(items.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return parent_of(items[a].original_path) < parent_of(items[b].original_path);
  });
  // Everything is checked before the first move.
  for (const std::size_t index : order) {
    const TrashedItem& it = items[index];
    if (it.name.empty() || it.name.find('/') != std::string::npos || it.name == "." ||
        it.name == "..")
      return std::unexpected(os_error(EINVAL));
    auto parts = TW_TRY(split_item(it.original_path));
    Step s;
    s.item = index;
    auto [files_key, new_trash] = trash_keys.try_emplace(it.trash_dir, 0);
    if (new_trash) files_key->second = folders.add(trash_files_opener(it.trash_dir));
    s.files = files_key->second;
    auto real = real_parents.find(parts.parent);
    if (real == real_parents.end())
      real = real_parents.emplace(parts.parent, TW_TRY(resolve_path(parts.parent, true))).first;
    auto [target_key, new_target] = target_keys.try_emplace(real->second, 0);
    if (new_target) target_key->second = folders.add(folder_opener(real->second));
    s.target = target_key->second;
    TW_TRY(lstat_at(TW_TRY(folders.fd(s.files)), it.name));
    if (lstat_at(TW_TRY(folders.fd(s.target)), parts.name))
      return std::unexpected(os_error(EEXIST));
    s.target_name = std::move(parts.name);
    steps.push_back(std::move(s));
  }
  auto move_back = [&](std::size_t count) {
    for (std::size_t k = count; k-- > 0;) {
      auto from = folders.fd(steps[k].target);
      auto to = folders.fd(steps[k].files);
      if (from && to)
        (void)::renameat2(*from, steps[k].target_name.c_str(), *to,
                          items[steps[k].item].name.c_str(), RENAME_NOREPLACE);
    }
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    auto from = folders.fd(s.files);
    auto to = from ? folders.fd(s.target) : from;
    Error err;
    if (from && to) {
      if (::renameat2(*from, items[s.item].name.c_str(), *to, s.target_name.c_str(),
                      RENAME_NOREPLACE) == 0)
        continue;
      err = last_os_error();
    } else {
      err = from ? to.error() : from.error();
    }
    move_back(i);
    return std::unexpected(std::move(err));
  }
  // The folders that took items back are flushed once each; each trash folder drops the info
  // files and directory sizes of its items in one pass.
  for (const auto& [real, key] : target_keys)
    if (auto fd = folders.fd(key)) (void)::fsync(*fd);
  std::unordered_map<std::string, std::vector<std::string>> restored_names;
  for (const TrashedItem& it : items) restored_names[it.trash_dir].push_back(it.name);
  for (auto& [dir, names] : restored_names) {
    File trash(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!trash.is_open()) continue;
    if (auto info = open_dir_at(trash.fd(), "info"))
      for (const auto& name : names)
        ::unlinkat(info->fd(), (name + std::string(kInfoSuffix)).c_str(), 0);
    update_directory_sizes(dir, names, {});
  }
  return {};
}

std::vector<TrashEntry> list_trash(std::string_view trash_dir) {
  std::vector<TrashEntry> out;
  const std::string dir(trash_dir);
  // The top folder a volume trash's relative paths start from.
  std::string top;
  const std::string name = last_name_of(dir);
  const std::string up(parent_of(dir));
  if (name.starts_with(".Trash-"))
    top = up;
  else if (last_name_of(up) == ".Trash")
    top = std::string(parent_of(up));
  File trash(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!trash.is_open()) return out;
  auto info_folder = open_dir_at(trash.fd(), "info");
  auto files = open_dir_at(trash.fd(), "files");
  if (!info_folder || !files) return out;
  const WalkFolder info = WalkFolder::adopt(info_folder->release());
  FolderLister lister;
  lister.start(info);
  ListedEntry listed;
  while (lister.next(listed) == FolderLister::Step::Entry) {
    std::string_view n = listed.name;
    if (!n.ends_with(kInfoSuffix) || n.size() == kInfoSuffix.size()) continue;
    std::string item_name(n.substr(0, n.size() - kInfoSuffix.size()));
    struct stat st;
    if (::fstatat(files->fd(), item_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    auto text = read_small_at(info.fd(), std::string(n), kMaxInfoBytes);
    if (!text) continue;
    auto parsed = parse_trash_info(*text);
    if (!parsed) continue;
    auto target = restore_target(top, parsed->path);
    if (!target) continue;
    out.push_back({{dir, std::move(item_name), std::move(*target)}, parsed->deletion_date});
  }
  return out;
}

// --- formats -----------------------------------------------------------------------------

std::string percent_encode_path(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (unsigned char c : path) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size() || !is_hex(text[i + 1]) || !is_hex(text[i + 2]))
        return std::nullopt;
      c = static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    }
    if (c == '\0') return std::nullopt;
    out += c;
  }
  return out;
}

std::string trash_info_text(std::string_view path_field, std::string_view deletion_date) {
  return fmt::format("[Trash Info]\nPath={}\nDeletionDate={}\n", path_field, deletion_date);
}

std::optional<TrashInfo> parse_trash_info(std::string_view text) {
  bool in_group = false, seen_group = false;
  std::optional<std::string> path, date;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_group = line == "[Trash Info]";
      seen_group = seen_group || in_group;
      continue;
    }
    if (!in_group) continue;
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
    while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (key == "Path" && !path) {
      auto decoded = percent_decode(value);
      if (!decoded || decoded->empty()) return std::nullopt;
      path = std::move(*decoded);
    } else if (key == "DeletionDate" && !date) {
      date = std::string(value);
    }
  }
  if (!seen_group || !path) return std::nullopt;
  return TrashInfo{std::move(*path), date.value_or("")};
}

std::vector<DirectorySize> parse_directory_sizes(std::string_view text) {
  std::vector<DirectorySize> out;
  auto number = [](std::string_view s, auto& v) {
    if (s.empty()) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && p == s.data() + s.size();
  };
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    auto a = line.find(' ');
    if (a == std::string_view::npos) continue;
    auto b = line.find(' ', a + 1);
    if (b == std::string_view::npos) continue;
    DirectorySize e;
    if (!number(line.substr(0, a), e.size) || !number(line.substr(a + 1, b - a - 1), e.mtime))
      continue;
    auto name = percent_decode(line.substr(b + 1));
    if (!name || name->empty() || name->find('/') != std::string::npos || *name == "." ||
        *name == "..")
      continue;
    e.name = std::move(*name);
    out.push_back(std::move(e));
  }
  return out;
}

std::string directory_sizes_text(std::span<const DirectorySize> entries) {
  std::string out;
  for (const auto& e : entries)
    out += fmt::format("{} {} {}\n", e.size, e.mtime, percent_encode_path(e.name));
  return out;
}

}  // namespace tw::platform
