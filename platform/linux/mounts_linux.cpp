// Volumes from the mount table (libmount), their kind from sysfs, labels from udev's label links,
// space from statvfs; network shares through the GIO command-line tool.

#include <fcntl.h>
#include <libmount/libmount.h>
#include <poll.h>
#include <spawn.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "base/utf8.h"
#include "platform/mounts.h"

extern char** environ;

namespace tw::platform {
namespace {

namespace fs = std::filesystem;

bool contains_nocase(std::string_view text, std::string_view needle) {
  if (needle.size() > text.size()) return false;
  for (std::size_t i = 0; i + needle.size() <= text.size(); ++i)
    if (ascii_iequal(text.substr(i, needle.size()), needle)) return true;
  return false;
}

std::optional<std::string> read_small_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// udev writes unsafe bytes of a label link's name as \xNN.
std::string decode_udev_name(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' &&
        std::isxdigit(static_cast<unsigned char>(name[i + 2])) &&
        std::isxdigit(static_cast<unsigned char>(name[i + 3]))) {
      out.push_back(static_cast<char>(std::stoi(std::string(name.substr(i + 2, 2)), nullptr, 16)));
      i += 3;
    } else {
      out.push_back(name[i]);
    }
  }
  return out;
}

// Percent escapes in the mount service's folder names.
std::string percent_decode_lossy(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() &&
        std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// File system types the drive list leaves out although libmount does not call them pseudo:
// read-only system images (snaps) and the desktop's document portal.
bool is_hidden_fstype(std::string_view type) { return type == "squashfs" || type == "fuse.portal"; }

bool is_network_fstype(std::string_view type) {
  return type == "cifs" || type == "smb3" || type == "smbfs" || type == "nfs" || type == "nfs4" ||
         type == "fuse.sshfs" || type == "sshfs";
}

constexpr std::string_view kServiceFuseType = "fuse.gvfsd-fuse";

// Labels by device path, from udev's label links.
std::map<std::string, std::string> read_labels(const std::string& dir) {
  std::map<std::string, std::string> labels;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code lec;
    fs::path target = fs::read_symlink(it->path(), lec);
    if (lec) continue;
    if (target.is_relative()) target = fs::path(dir) / target;
    labels.emplace(target.lexically_normal().string(),
                   decode_udev_name(it->path().filename().string()));
  }
  return labels;
}

// The device behind a mount source, as a path in /dev with links resolved when it exists here.
std::string device_path(std::string_view source) {
  std::error_code ec;
  fs::path p = fs::canonical(fs::path(source), ec);
  return ec ? fs::path(source).lexically_normal().string() : p.string();
}

// The whole disk that holds block device `name`: the disk itself or the disk whose sysfs folder
// holds `name` as a partition.
std::optional<std::string> disk_of(const std::string& sys_root, const std::string& name) {
  fs::path block = fs::path(sys_root) / "block";
  std::error_code ec;
  if (fs::exists(block / name, ec)) return name;
  for (fs::directory_iterator it(block, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code pec;
    if (fs::is_directory(it->path() / name, pec)) return it->path().filename().string();
  }
  return std::nullopt;
}

VolumeKind kind_of(std::string_view fstype, std::string_view source, bool netfs,
                   const VolumeSources& src) {
  if (netfs || is_network_fstype(fstype)) return VolumeKind::network;
  if (fstype == "iso9660" || fstype == "udf") return VolumeKind::optical;
  if (!source.starts_with("/dev/")) {
    // A user-space file system without a device behind it may be anything, and asking it may
    // hang as long as its server does.
    if (fstype == "fuse" || fstype.starts_with("fuse.")) return VolumeKind::unknown;
    return VolumeKind::fixed;
  }
  std::string name = fs::path(device_path(source)).filename().string();
  if (name.starts_with("sr")) return VolumeKind::optical;
  if (name.starts_with("ram") || name.starts_with("zram")) return VolumeKind::ram;
  if (auto disk = disk_of(src.sys_root, name)) {
    auto flag = read_small_file(src.sys_root + "/block/" + *disk + "/removable");
    if (flag && flag->starts_with("1")) return VolumeKind::removable;
  }
  return VolumeKind::fixed;
}

// "//host/share/dir" as \\host\share\dir.
std::string unc_of_cifs_source(std::string_view source) {
  std::string out(source);
  std::ranges::replace(out, '/', '\\');
  return out;
}

// The Windows shares below the mount service's FUSE folder: entries named
// "smb-share:server=HOST,share=SHARE[,user=...]".
void add_service_shares(const std::string& fuse_root, std::vector<Volume>& out) {
  std::error_code ec;
  for (fs::directory_iterator it(fuse_root, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    constexpr std::string_view kPrefix = "smb-share:";
    if (!name.starts_with(kPrefix)) continue;
    std::string server, share;
    std::string_view rest = std::string_view(name).substr(kPrefix.size());
    while (!rest.empty()) {
      std::size_t comma = rest.find(',');
      std::string_view item = rest.substr(0, comma);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      std::size_t eq = item.find('=');
      if (eq == std::string_view::npos) continue;
      std::string_view key = item.substr(0, eq);
      if (key == "server") server = percent_decode_lossy(item.substr(eq + 1));
      if (key == "share") share = percent_decode_lossy(item.substr(eq + 1));
    }
    Volume v;
    v.path = it->path().string();
    v.kind = VolumeKind::network;
    if (!server.empty() && !share.empty()) v.remote = "\\\\" + server + "\\" + share;
    out.push_back(std::move(v));
  }
}

struct TableDeleter {
  void operator()(libmnt_table* t) const { mnt_unref_table(t); }
};
struct IterDeleter {
  void operator()(libmnt_iter* i) const { mnt_free_iter(i); }
};

}  // namespace

std::string_view volume_kind_name(VolumeKind kind) {
  switch (kind) {
    case VolumeKind::removable:
      return "removable";
    case VolumeKind::fixed:
      return "fixed";
    case VolumeKind::network:
      return "network";
    case VolumeKind::optical:
      return "optical";
    case VolumeKind::ram:
      return "ram";
    case VolumeKind::unknown:
      break;
  }
  return "unknown";
}

std::vector<Volume> list_volumes_from_text(std::string_view mountinfo, const VolumeSources& src) {
  std::unique_ptr<libmnt_table, TableDeleter> table(mnt_new_table());
  if (!table) return {};
  // fmemopen needs a writable buffer of its own.
  std::string text(mountinfo);
  if (text.empty()) return {};
  FILE* f = fmemopen(text.data(), text.size(), "r");
  if (!f) return {};
  // Lines libmount cannot read are skipped (the callback answers "go on").
  mnt_table_set_parser_errcb(table.get(), [](libmnt_table*, const char*, int) { return 1; });
  mnt_table_parse_stream(table.get(), f, "mountinfo");
  fclose(f);

  std::map<std::string, std::string> labels = read_labels(src.by_label);
  // By mount point: a later mount over the same point replaces the earlier one.
  std::map<std::string, Volume> by_target;
  std::vector<std::string> service_roots;

  std::unique_ptr<libmnt_iter, IterDeleter> iter(mnt_new_iter(MNT_ITER_FORWARD));
  libmnt_fs* entry = nullptr;
  while (mnt_table_next_fs(table.get(), iter.get(), &entry) == 0) {
    const char* target_c = mnt_fs_get_target(entry);
    if (!target_c) continue;
    std::string target = target_c;
    std::string_view fstype = mnt_fs_get_fstype(entry) ? mnt_fs_get_fstype(entry) : "";
    std::string_view source = mnt_fs_get_source(entry) ? mnt_fs_get_source(entry) : "";
    if (fstype == kServiceFuseType) {
      service_roots.push_back(target);
      by_target.erase(target);
      continue;
    }
    bool netfs = mnt_fs_is_netfs(entry) == 1;
    if (target != "/" && (mnt_fs_is_pseudofs(entry) == 1 || is_hidden_fstype(fstype))) {
      by_target.erase(target);
      continue;
    }
    Volume v;
    v.path = target;
    v.fs = std::string(fstype);
    v.kind = kind_of(fstype, source, netfs, src);
    if (v.kind == VolumeKind::network) {
      if (fstype == "cifs" || fstype == "smb3" || fstype == "smbfs") {
        if (source.starts_with("//")) v.remote = unc_of_cifs_source(source);
      } else if (!source.empty() && source != "none") {
        v.remote = std::string(source);
      }
    } else if (source.starts_with("/dev/")) {
      if (auto it = labels.find(device_path(source)); it != labels.end())
        v.label = it->second;
      else if (auto it2 = labels.find(fs::path(source).lexically_normal().string());
               it2 != labels.end())
        v.label = it2->second;
    }
    by_target.insert_or_assign(target, std::move(v));
  }

  std::vector<Volume> out;
  out.reserve(by_target.size());
  for (auto& [target, v] : by_target) {
    // A bind mount of a single file is no drive. Network and unknown mounts are not asked: a
    // dead server would block the whole list.
    if (v.kind != VolumeKind::network && v.kind != VolumeKind::unknown) {
      struct stat st;
      if (::stat(target.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) continue;
    }
    out.push_back(std::move(v));
  }
  for (const std::string& root : service_roots) add_service_shares(root, out);
  std::ranges::sort(out, {}, &Volume::path);
  return out;
}

std::vector<Volume> list_volumes(const VolumeSources& src) {
  auto text = read_small_file(src.mountinfo);
  if (!text) return {};
  return list_volumes_from_text(*text, src);
}

std::shared_ptr<const std::vector<Volume>> list_volumes_recent() {
  static std::mutex mutex;
  static std::shared_ptr<const std::vector<Volume>> last;
  static std::chrono::steady_clock::time_point read_at;
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex);
  if (!last || now - read_at >= std::chrono::seconds(1)) {
    last = std::make_shared<const std::vector<Volume>>(list_volumes());
    read_at = now;
  }
  return last;
}

std::optional<DiskSpace> disk_space(std::string_view path) {
  if (!path.starts_with('/')) return std::nullopt;
  struct statvfs st;
  if (::statvfs(std::string(path).c_str(), &st) != 0) return std::nullopt;
  std::uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
  return DiskSpace{static_cast<std::uint64_t>(st.f_blocks) * unit,
                   static_cast<std::uint64_t>(st.f_bavail) * unit};
}

// --- network shares ------------------------------------------------------------------------

int network_error_of_service_text(std::string_view text, bool unmounting) {
  auto any = [&](std::initializer_list<std::string_view> needles) {
    return std::ranges::any_of(needles,
                               [&](std::string_view n) { return contains_nocase(text, n); });
  };
  if (unmounting) {
    if (any({"busy"})) return kNetErrOpenFiles;
    if (any({"not mounted", "containing mount", "no such mount", "not found", "no such file"}))
      return kNetErrNotConnected;
    if (any({"superuser", "not permitted", "permission denied"})) return kNetErrAccessDenied;
    if (any({"not supported"})) return kNetErrNoNetwork;
    return 0;
  }
  // Without the service's daemons the tool can only say that nothing here mounts the address.
  if (any({"not supported", "implement mount"})) return kNetErrNoNetwork;
  if (any({"permission denied", "access denied", "login", "logon", "password", "authenticat",
           "anonymous access"}))
    return kNetErrAccessDenied;
  if (any({"timed out", "refused", "no route", "unreachable", "host is down", "name or service",
           "name resolution", "resolve", "host not found", "no such host"}))
    return kNetErrBadNetPath;
  if (any({"no such file", "not found", "does not exist", "bad network name"}))
    return kNetErrBadNetName;
  return 0;
}

namespace {

struct ServiceRun {
  int exit_status = -1;  // the exit code, or -1 when the process did not exit normally
  std::string err;
  bool credentials_refused = false;  // the password was asked for a second time
  bool question_refused = false;     // a question other than the credentials was declined
};

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    reset();
    fd_ = std::exchange(o.fd_, -1);
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// The environment of the service: ours with the messages in the C locale, so that its failure
// texts can be recognised.
std::vector<std::string> service_environment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    if (kv.starts_with("LC_ALL=") || kv.starts_with("LANGUAGE=") || kv.starts_with("LC_MESSAGES="))
      continue;
    env.emplace_back(kv);
  }
  env.emplace_back("LC_ALL=C");
  return env;
}

// Sends one answer line; the copy is wiped before it is released.
void answer(int fd, std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::send(fd, line.data() + done, line.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  explicit_bzero(line.data(), line.size());
}

// Runs the service with `args`, answering its questions, and waits for it. An error when it
// cannot be started.
Result<ServiceRun> run_service(const MountService& service, const std::vector<std::string>& args,
                               std::string_view password) {
  // The answers go through a socket so that an early exit of the service cannot raise SIGPIPE.
  int in_pair[2], out_pipe[2], err_pipe[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in_pair) != 0)
    return fail(Error::os(kNetErrNoNetwork, strerror(errno)));
  Fd in_ours(in_pair[0]), in_theirs(in_pair[1]);
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return fail(Error::os(kNetErrNoNetwork, strerror(errno)));
  Fd out_ours(out_pipe[0]), out_theirs(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return fail(Error::os(kNetErrNoNetwork, strerror(errno)));
  Fd err_ours(err_pipe[0]), err_theirs(err_pipe[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_theirs.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, out_theirs.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err_theirs.get(), 2);

  std::vector<std::string> argv_text;
  argv_text.push_back(service.program);
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = service_environment();
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawnp(&pid, service.program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail(Error::os(kNetErrNoNetwork, strerror(rc)));
  in_theirs.reset();
  out_theirs.reset();
  err_theirs.reset();

  ServiceRun run;
  std::string out;
  std::size_t answered_upto = 0;
  int password_questions = 0;
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    std::array<pollfd, 2> fds{
        {{out_open ? out_ours.get() : -1, POLLIN, 0}, {err_open ? err_ours.get() : -1, POLLIN, 0}}};
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    char buf[4096];
    if (fds[1].revents) {
      ssize_t n = ::read(err_ours.get(), buf, sizeof buf);
      if (n > 0)
        run.err.append(buf, static_cast<std::size_t>(n));
      else if (n == 0 || errno != EINTR)
        err_open = false;
    }
    if (!fds[0].revents) continue;
    ssize_t n = ::read(out_ours.get(), buf, sizeof buf);
    if (n <= 0) {
      if (n == 0 || errno != EINTR) out_open = false;
      continue;
    }
    out.append(buf, static_cast<std::size_t>(n));
    // A question is the unanswered text of the last line when it ends in ": " (the service
    // then waits for a line on its input).
    std::size_t line_start = out.rfind('\n');
    line_start = line_start == std::string::npos ? 0 : line_start + 1;
    std::size_t from = std::max(line_start, answered_upto);
    std::string_view tail = std::string_view(out).substr(from);
    if (!tail.ends_with(": ") || in_ours.get() < 0) continue;
    bool is_password = tail.starts_with("Password");
    if (tail.starts_with("User") || tail.starts_with("Domain")) {
      answer(in_ours.get(), "");  // the default, which the address carries
    } else if (is_password && password_questions++ == 0) {
      answer(in_ours.get(), password);
    } else if (is_password || tail.starts_with("Choice")) {
      // A repeated password question or a choice: decline by ending the input.
      (is_password ? run.credentials_refused : run.question_refused) = true;
      in_ours.reset();
    } else {
      continue;  // not a question
    }
    answered_upto = out.size();
  }
  explicit_bzero(out.data(), out.size());
  in_ours.reset();

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The service's failure text without its "gio: <location>: " prefix.
std::string service_message(std::string_view err) {
  std::string_view line = err.substr(0, err.find('\n'));
  if (line.starts_with("gio: ")) {
    line.remove_prefix(5);
    if (std::size_t sep = line.find(": "); sep != std::string_view::npos)
      line.remove_prefix(sep + 2);
  }
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.remove_suffix(1);
  return std::string(line);
}

Error service_failure(const ServiceRun& run, bool unmounting) {
  if (run.credentials_refused) return Error::os(kNetErrAccessDenied, "credentials refused");
  // The questions of a disconnect are about files that are still open.
  if (unmounting && run.question_refused) return Error::os(kNetErrOpenFiles, "volume in use");
  std::string message = service_message(run.err);
  int code = network_error_of_service_text(message, unmounting);
  if (message.empty()) {
    message = run.question_refused ? "the mount service asked a question that was declined"
                                   : "the mount service failed";
  }
  return Error::os(code, std::move(message));
}

}  // namespace

Result<void> mount_network_share(std::string_view uri, std::string_view password,
                                 const MountService& service) {
  ServiceRun run = TW_TRY(run_service(service, {"mount", "--", std::string(uri)}, password));
  if (run.exit_status == 0) return {};
  // Connecting a share that is connected already gives the user what was asked for.
  if (contains_nocase(run.err, "already mounted")) return {};
  return fail(service_failure(run, false));
}

Result<void> unmount_network_share(std::string_view path, const MountService& service) {
  ServiceRun run = TW_TRY(run_service(service, {"mount", "-u", "--", std::string(path)}, {}));
  if (run.exit_status == 0) return {};
  return fail(service_failure(run, true));
}

}  // namespace tw::platform
