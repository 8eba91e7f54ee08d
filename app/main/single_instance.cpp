#include "app/main/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "contract/main.h"
#include "platform/fs.h"
#include "platform/local_socket.h"

namespace tw::app {

namespace {

constexpr std::uint32_t fourcc(char a, char b, char c, char d) {
  return std::uint32_t(std::uint8_t(a)) << 24 | std::uint32_t(std::uint8_t(b)) << 16 |
         std::uint32_t(std::uint8_t(c)) << 8 | std::uint32_t(std::uint8_t(d));
}

constexpr std::uint32_t kCodes[] = {fourcc('T', 'W', 'O', 'P'), fourcc('T', 'W', 'V', 'W'),
                                    fourcc('T', 'W', 'E', 'D')};

// How long the first instance waits for a whole message after a connection arrived. A later
// start writes its message at once; the limit only frees what a silent connection holds.
constexpr std::chrono::milliseconds kReadLimit{2000};
// Connections served at once; when more arrive the oldest is dropped, so a later start is always
// heard however many silent connections are open.
constexpr std::size_t kMaxConnections = 64;

using Clock = std::chrono::steady_clock;

void put_u32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += char((v >> shift) & 0xFF);
}

std::uint32_t get_u32(const unsigned char* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// UTF-16 code units, least significant byte first, to UTF-8; none for an unpaired surrogate.
std::optional<std::string> decode_utf16le(std::string_view bytes) {
  std::string out;
  auto unit = [&](std::size_t i) {
    return char16_t(std::uint8_t(bytes[i]) | std::uint8_t(bytes[i + 1]) << 8);
  };
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    char32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 3 >= bytes.size()) return std::nullopt;
      char32_t low = unit(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::nullopt;
    }
    utf8_append(out, u);
  }
  return out;
}

std::string encode_utf16le(std::string_view text) {
  std::string out;
  auto put = [&](char32_t u) {
    out += char(u & 0xFF);
    out += char((u >> 8) & 0xFF);
  };
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t cp = utf8_next(text, pos);
    if (cp > 0xFFFF) {
      cp -= 0x10000;
      put(0xD800 + (cp >> 10));
      put(0xDC00 + (cp & 0x3FF));
    } else {
      put(cp);
    }
  }
  return out;
}

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? int(left.count()) : 0;
}

bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int n = poll(&p, 1, remaining_ms(deadline));
    if (n > 0) return true;
    if (n == 0 || errno != EINTR) return false;
  }
}

bool write_all(int fd, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    if (!wait_for(fd, POLLOUT, deadline)) return false;
    ssize_t n = platform::send_nowait(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    data.remove_prefix(std::size_t(n));
  }
  return true;
}

bool read_all(int fd, char* out, std::size_t size, Clock::time_point deadline) {
  while (size > 0) {
    if (!wait_for(fd, POLLIN, deadline)) return false;
    ssize_t n = platform::recv_nowait(fd, out, size);
    if (n == 0) return false;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    out += n;
    size -= std::size_t(n);
  }
  return true;
}

Error errno_error(std::string_view what, const std::string& path) {
  return Error(std::string(what) + " " + path + ": " + std::strerror(errno));
}

std::string absolute_env(const char* name) {
  const char* v = std::getenv(name);
  return v && v[0] == '/' ? v : "";
}

struct FdCloser {
  int fd = -1;
  explicit FdCloser(int f) : fd(f) {}
  FdCloser(FdCloser&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  FdCloser& operator=(FdCloser&& o) noexcept {
    std::swap(fd, o.fd);
    return *this;
  }
  ~FdCloser() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

std::uint32_t open_action_code(OpenAction action) { return kCodes[std::size_t(action)]; }

std::optional<OpenAction> open_action_of_code(std::uint32_t code) {
  if (code == kCodes[2]) return OpenAction::Edit;
  if (code == kCodes[0]) return OpenAction::Open;
  if (code == kCodes[1]) return OpenAction::View;
  return std::nullopt;
}

std::string encode_open_path_message(OpenAction action, std::string_view path) {
  std::string body = encode_utf16le(path);
  std::string out;
  put_u32(out, open_action_code(action));
  put_u32(out, std::uint32_t(body.size()));
  return out + body;
}

Result<void> check_private_dir(const std::string& dir) {
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0) return fail(errno_error("cannot examine", dir));
  if (!S_ISDIR(st.st_mode)) return fail("not a folder of its own: " + dir);
  if (st.st_uid != geteuid()) return fail("owned by another user: " + dir);
  if ((st.st_mode & 077) != 0) return fail("open to other users: " + dir);
  return {};
}

Result<std::string> private_runtime_dir() {
  std::string dir;
  if (std::string runtime = absolute_env("XDG_RUNTIME_DIR"); !runtime.empty()) {
    dir = runtime + "/tarnwright";
  } else {
    // Never the shared temporary folder: the user's cache folder, which no one else can
    // plant a name in.
    std::string cache = absolute_env("XDG_CACHE_HOME");
    if (cache.empty()) {
      std::string home = absolute_env("HOME");
      if (home.empty())
        if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
          home = pw->pw_dir;
      if (home.empty()) return fail("no home folder for the program's private folder");
      cache = home + "/.cache";
    }
    dir = cache + "/tarnwright/run";
  }
  if (auto made = platform::ensure_private_dir(dir); !made)
    return fail("cannot create " + dir + ": " + made.error().message);
  TW_TRY(check_private_dir(dir));
  return dir;
}

Result<std::string> open_path_socket_path() {
  return TW_TRY(private_runtime_dir()) + "/" + std::string(kOpenPathChannel);
}

bool hand_off_open_path_at(const std::string& socket_path, std::string_view path, OpenAction action,
                           std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  if (!platform::local_socket_path_fits(socket_path)) return false;
  FdCloser fd{platform::local_socket(false)};
  if (fd.fd < 0) return false;
  // A listener's backlog is served within moments; a connect to a missing or stale socket fails
  // at once.
  if (platform::connect_local(fd.fd, socket_path) != 0) return false;
  if (!platform::peer_is_same_user(fd.fd)) return false;
  if (!write_all(fd.fd, encode_open_path_message(action, path), deadline)) return false;
  char answer = 0;
  return read_all(fd.fd, &answer, 1, deadline) && answer == 1;
}

bool hand_off_open_path(std::string_view path, OpenAction action) {
  auto socket = open_path_socket_path();
  return socket && hand_off_open_path_at(*socket, path, action);
}

bool take_open_path_message(const OpenPathHandler& handler, std::uint32_t code,
                            std::string_view utf16_bytes) {
  if (!handler) return false;
  auto action = open_action_of_code(code);
  if (!action) return false;
  if (utf16_bytes.empty() || utf16_bytes.size() % 2 != 0 || utf16_bytes.size() > kMaxOpenPathBytes)
    return false;
  auto text = decode_utf16le(utf16_bytes);
  if (!text) return false;
  // Cleaned again: the sender is trusted only to be of this user.
  auto path = clean_shell_path(*text);
  if (!path) return false;
  handler(*path, *action);
  return true;
}

// --- listener --------------------------------------------------------------------------------

Result<std::unique_ptr<OpenPathListener>> OpenPathListener::bind(const std::string& socket_path,
                                                                 OpenPathHandler handler) {
  // Bound under a name of its own, then renamed over the channel's name in one step: a later
  // start never finds the name missing or half made, and a stale socket of an ended instance
  // is replaced.
  const std::string temp = socket_path + "." + platform::random_name(8);
  if (!platform::local_socket_path_fits(temp))
    return fail("the socket path is too long: " + socket_path);
  // Non-blocking, so that the listener takes every waiting connection and then returns to poll.
  int fd = platform::local_socket(true);
  if (fd < 0) return fail(errno_error("cannot make a socket for", socket_path));
  FdCloser guard{fd};
  unlink(temp.c_str());
  if (platform::bind_local(fd, temp) != 0) return fail(errno_error("cannot bind", temp));
  if (platform::listen_local(fd, 16) != 0 || rename(temp.c_str(), socket_path.c_str()) != 0) {
    Error e = errno_error("cannot listen at", socket_path);
    unlink(temp.c_str());
    return fail(std::move(e));
  }
  struct stat st {};
  lstat(socket_path.c_str(), &st);
  int wake[2];
  if (pipe2(wake, O_CLOEXEC) != 0) return fail(errno_error("cannot make a pipe for", socket_path));
  guard.fd = -1;
  return std::unique_ptr<OpenPathListener>(
      new OpenPathListener(fd, wake[0], wake[1], socket_path, st.st_dev, st.st_ino,
                           std::move(handler)));
}

OpenPathListener::OpenPathListener(int fd, int wake_read, int wake_write, std::string socket,
                                   dev_t dev, ino_t ino, OpenPathHandler handler)
    : fd_(fd),
      wake_read_(wake_read),
      wake_write_(wake_write),
      socket_(std::move(socket)),
      dev_(dev),
      ino_(ino),
      handler_(std::move(handler)) {}

OpenPathListener::~OpenPathListener() {
  close(fd_);
  close(wake_read_);
  close(wake_write_);
}

namespace {

// One connection of the listener: the bytes of its message so far and when it is given up.
struct Incoming {
  FdCloser fd;
  Clock::time_point deadline;
  std::string bytes;
};

void answer_and_close(Incoming& c, bool taken) {
  const char answer = taken ? 1 : 0;
  // One byte into a fresh socket's buffer: never blocks; a peer that left does not matter.
  [[maybe_unused]] auto n = platform::send_nowait(c.fd.fd, &answer, 1);
  close(std::exchange(c.fd.fd, -1));
}

// Reads what has arrived; answers and closes the connection once its message is whole or
// refused at its header. False when the connection is done with.
bool advance(Incoming& c, const OpenPathHandler& handler) {
  char buf[4096];
  for (;;) {
    std::size_t want = 8;
    if (c.bytes.size() >= 8) {
      const auto* h = reinterpret_cast<const unsigned char*>(c.bytes.data());
      const std::uint32_t code = get_u32(h);
      const std::uint32_t size = get_u32(h + 4);
      if (!open_action_of_code(code) || size == 0 || size % 2 != 0 || size > kMaxOpenPathBytes) {
        answer_and_close(c, false);
        return false;
      }
      want = 8 + size;
      if (c.bytes.size() >= want) {
        answer_and_close(
            c, take_open_path_message(handler, code, std::string_view(c.bytes).substr(8, size)));
        return false;
      }
    }
    ssize_t n = platform::recv_nowait(c.fd.fd, buf, std::min(sizeof buf, want - c.bytes.size()));
    if (n > 0) {
      c.bytes.append(buf, std::size_t(n));
      continue;
    }
    if (n < 0 && (errno == EINTR)) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;  // ended or failed before the message was whole: no answer
  }
}

}  // namespace

void OpenPathListener::run() {
  // Every connection is served at once from this one thread, each with its own read limit, so a
  // connection that says nothing never keeps a later start waiting.
  std::vector<Incoming> open;
  for (;;) {
    std::vector<pollfd> p{{fd_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
    int timeout = -1;
    for (const Incoming& c : open) {
      p.push_back({c.fd.fd, POLLIN, 0});
      const int left = remaining_ms(c.deadline);
      timeout = timeout < 0 ? left : std::min(timeout, left);
    }
    if (poll(p.data(), p.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents) return;
    std::vector<Incoming> still;
    for (std::size_t i = 0; i < open.size(); ++i) {
      Incoming& c = open[i];
      if (p[i + 2].revents && !advance(c, handler_)) continue;
      if (c.fd.fd >= 0 && Clock::now() < c.deadline) still.push_back(std::move(c));
    }
    open = std::move(still);
    if (p[0].revents & POLLIN) {
      for (;;) {
        int connection = platform::accept_local(fd_);
        if (connection < 0) break;
        Incoming c{FdCloser{connection}, Clock::now() + kReadLimit, {}};
        if (!platform::peer_is_same_user(connection)) {
          answer_and_close(c, false);
          continue;
        }
        if (open.size() >= kMaxConnections) open.erase(open.begin());
        open.push_back(std::move(c));
      }
    }
  }
}

void OpenPathListener::stop() {
  // The name may meanwhile belong to a newer instance: remove it only when it is still ours.
  struct stat st;
  if (lstat(socket_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_)
    unlink(socket_.c_str());
  char one = 1;
  [[maybe_unused]] auto n = write(wake_write_, &one, 1);
}

// --- the first instance's side ---------------------------------------------------------------

void on_open_path(shell::Host& host, const std::string& path, OpenAction action) {
  emit_open_path_to(host, "main", open_request_from_path(path, action));
  host.present_window("main");
}

Result<void> OpenPathChannel::start() {
  auto socket = open_path_socket_path();
  auto handler = [&host = host_](const std::string& path, OpenAction action) {
    on_open_path(host, path, action);
  };
  auto listener = socket ? OpenPathListener::bind(*socket, std::move(handler))
                         : Result<std::unique_ptr<OpenPathListener>>(fail(socket.error()));
  if (!listener) {
    spdlog::warn("later starts cannot reach this instance: {}", listener.error().message);
    return {};
  }
  try {
    thread_ = std::thread([l = listener->get()] {
      pthread_setname_np(pthread_self(), "open-path");
      l->run();
    });
  } catch (const std::system_error&) {
    (*listener)->stop();
    return fail("failed to spawn thread");
  }
  listener_ = std::move(*listener);
  return {};
}

void OpenPathChannel::stop() {
  if (!listener_) return;
  listener_->stop();
  if (thread_.joinable()) thread_.join();
  listener_.reset();
}

Result<void> start_single_instance(shell::Host& host, ManagedStates& states) {
  TW_TRY(states.start(std::make_shared<OpenPathChannel>(host)));
  return {};
}

}  // namespace tw::app
