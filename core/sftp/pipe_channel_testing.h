#pragma once
// Test support: a byte channel over a pair of pipes (or a socket), and a local SFTP server
// (OpenSSH's sftp-server) started on such a pair in a scratch folder, so the protocol layer can
// be tested against a real server without an SSH connection.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/posix/stream_descriptor.hpp>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "core/sftp/byte_channel.h"
#include "core/sftp/packet.h"
#include "core/sftp/runtime.h"
#include "platform/process.h"

extern char** environ;

namespace tw::sftp::testing {

class PipeChannel final : public ByteChannel {
 public:
  // Takes both descriptors.
  PipeChannel(int read_fd, int write_fd)
      : in_(sftp_runtime(), read_fd), out_(sftp_runtime(), write_fd) {
    ::fcntl(read_fd, F_SETFL, ::fcntl(read_fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(write_fd, F_SETFL, ::fcntl(write_fd, F_GETFL) | O_NONBLOCK);
    // A write to a server that died answers EPIPE instead of ending the test program.
    ::signal(SIGPIPE, SIG_IGN);
  }

  Result<Read> read_some(std::span<char> into) override {
    if (!in_.is_open()) return fail("channel closed");
    const ssize_t n = ::read(in_.native_handle(), into.data(), into.size());
    // A short read emptied the pipe or socket; the reactor's wait re-tests readiness when it
    // starts, so bytes that come after this read still wake it.
    if (n > 0) return Read{std::size_t(n), false, std::size_t(n) < into.size()};
    if (n == 0) return Read{0, true};
    if (errno == EAGAIN || errno == EINTR) return Read{0, false};
    return fail(std::string("read: ") + std::strerror(errno));
  }

  Result<std::size_t> write_some(std::span<const char> data) override {
    if (!out_.is_open()) return fail("channel closed");
    const ssize_t n = ::write(out_.native_handle(), data.data(), data.size());
    if (n >= 0) return std::size_t(n);
    if (errno == EAGAIN || errno == EINTR) return std::size_t(0);
    return fail(std::string("write: ") + std::strerror(errno));
  }

  // One gathering write: the packets go out as they lie, without being joined first.
  Result<std::size_t> write_some_parts(std::span<const std::span<const char>> parts,
                                       std::size_t) override {
    if (!out_.is_open()) return fail("channel closed");
    iovec vec[64];
    const std::size_t n = std::min<std::size_t>(parts.size(), 64);
    for (std::size_t i = 0; i < n; ++i)
      vec[i] = {const_cast<char*>(parts[i].data()), parts[i].size()};
    const ssize_t wrote = ::writev(out_.native_handle(), vec, int(n));
    if (wrote >= 0) return std::size_t(wrote);
    if (errno == EAGAIN || errno == EINTR) return std::size_t(0);
    return fail(std::string("write: ") + std::strerror(errno));
  }

  void when_ready(Interest interest, std::function<void()> ready) override {
    auto& d = interest == Interest::Read ? in_ : out_;
    if (!d.is_open()) {
      ready();
      return;
    }
    d.async_wait(interest == Interest::Read ? asio::posix::stream_descriptor::wait_read
                                            : asio::posix::stream_descriptor::wait_write,
                 [ready = std::move(ready)](const std::error_code&) { ready(); });
  }

  void close() override {
    std::error_code ignored;
    if (in_.is_open()) in_.close(ignored);
    if (out_.is_open()) out_.close(ignored);
  }

 private:
  asio::posix::stream_descriptor in_;
  asio::posix::stream_descriptor out_;
};

// Wraps a channel: notes the type of every packet the client sends, and can take writes in
// small bites (some refused outright), as a full SSH window or pipe would.
class WatchedChannel final : public ByteChannel {
 public:
  explicit WatchedChannel(std::shared_ptr<ByteChannel> inner, std::size_t bite = 0)
      : inner_(std::move(inner)), bite_(bite) {}

  Result<Read> read_some(std::span<char> into) override { return inner_->read_some(into); }

  Result<std::size_t> write_some(std::span<const char> data) override {
    if (bite_ > 0) {
      // Every other call takes nothing; the others take at most one bite.
      if (refuse_next_) {
        refuse_next_ = false;
        return std::size_t(0);
      }
      refuse_next_ = true;
      data = data.first(std::min(data.size(), bite_));
    }
    auto n = inner_->write_some(data);
    if (n && *n > 0) note(std::string_view(data.data(), *n));
    return n;
  }

  // Without bites the inner channel's own gathering write is used, so the layer's accounting of
  // writes that end inside a packet's header or its tail is exercised too; with bites the
  // default joining write goes through `write_some` above.
  Result<std::size_t> write_some_parts(std::span<const std::span<const char>> parts,
                                       std::size_t join_limit) override {
    if (bite_ > 0) return ByteChannel::write_some_parts(parts, join_limit);
    auto n = inner_->write_some_parts(parts, join_limit);
    if (n) {
      std::size_t left = *n;
      for (const auto& part : parts) {
        if (left == 0) break;
        const std::size_t take = std::min(left, part.size());
        note(std::string_view(part.data(), take));
        left -= take;
      }
    }
    return n;
  }

  void when_ready(Interest interest, std::function<void()> ready) override {
    inner_->when_ready(interest, std::move(ready));
  }
  void close() override { inner_->close(); }

  // How many packets of `type` were sent; and the partial writes seen.
  int sent(std::uint8_t type) const {
    std::lock_guard lock(mutex_);
    auto it = counts_.find(type);
    return it == counts_.end() ? 0 : it->second;
  }

 private:
  void note(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    frames_.append(bytes);
    for (;;) {
      auto f = frames_.next();
      if (!f || !*f) break;
      ++counts_[std::uint8_t((**f)[0])];
    }
  }

  std::shared_ptr<ByteChannel> inner_;
  std::size_t bite_;
  bool refuse_next_ = false;
  mutable std::mutex mutex_;
  FrameReader frames_;
  std::map<std::uint8_t, int> counts_;
};

// OpenSSH's sftp-server on a pair of pipes, started in `folder`, its log kept.
class LocalSftpServer {
 public:
  // On one end of a socket pair instead, as OpenSSH's own client starts a local server (larger
  // buffers than a pipe's); no log is kept.
  struct OnSocketPair {};
  LocalSftpServer(const std::string& folder, OnSocketPair) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 0);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    std::vector<std::string> args{"/usr/lib/openssh/sftp-server", "-d", folder};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    read_fd_ = ends[0];
    write_fd_ = ::dup(ends[0]);
    own_group_ = false;
  }

  explicit LocalSftpServer(const std::string& folder) {
    platform::PipedOptions options;
    options.input = true;
    auto started = platform::start_piped(
        {"/usr/lib/openssh/sftp-server", "-d", folder, "-e", "-l", "DEBUG3"}, options);
    if (!started) return;
    pid_ = started->pid;
    read_fd_ = started->output.release();
    write_fd_ = started->input.release();
    log_reader_ = std::thread([this, errors = std::move(started->errors)]() mutable {
      char buf[4096];
      for (;;) {
        const ssize_t n = ::read(errors.fd(), buf, sizeof buf);
        if (n <= 0) {
          if (n < 0 && errno == EINTR) continue;
          break;
        }
        std::lock_guard lock(log_mutex_);
        log_.append(buf, std::size_t(n));
      }
    });
  }
  ~LocalSftpServer() {
    if (pid_ > 0 && own_group_) {
      ::kill(pid_, SIGCONT);
      platform::kill_group(pid_);
      (void)platform::wait_program(pid_);
    } else if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (read_fd_ >= 0) ::close(read_fd_);
    if (write_fd_ >= 0) ::close(write_fd_);
    if (log_reader_.joinable()) log_reader_.join();
  }

  bool ok() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // The channel to the server (once).
  std::shared_ptr<PipeChannel> channel() {
    auto c = std::make_shared<PipeChannel>(read_fd_, write_fd_);
    read_fd_ = write_fd_ = -1;
    return c;
  }

  void signal(int sig) { ::kill(pid_, sig); }

  std::string log() const {
    std::lock_guard lock(log_mutex_);
    return log_;
  }

 private:
  pid_t pid_ = -1;
  bool own_group_ = true;
  int read_fd_ = -1;
  int write_fd_ = -1;
  std::thread log_reader_;
  mutable std::mutex log_mutex_;
  std::string log_;
};

}  // namespace tw::sftp::testing
