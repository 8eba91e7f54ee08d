#pragma once
// Test support: a throw-away OpenSSH server on loopback. Each fixture makes a scratch folder with
// its own host keys, configuration, authorized keys and log, starts /usr/sbin/sshd on a free port
// of 127.0.0.1 and stops it when dropped; the machine's own server and settings stay untouched.
//
// Password and keyboard-interactive sign-in need an account password that nobody knows here.
// The server therefore runs in a mount namespace of its own (unshare -m, which needs root), where
// a scratch copy of the shadow file (the current user's entry with the fixture's password) and a
// scratch PAM service for sshd are mounted over the system's for that process only; nothing
// outside the namespace sees them. Without root the server runs with keys only.
//
// The keys a test signs in with come from `make_user_key`; `start_agent` runs an ssh-agent of the
// fixture's own holding the keys given.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/process.h"
#include "base/testing/temp_dir.h"

namespace tw::sftp::testing {

struct SshdOptions {
  bool password = true;                          // PasswordAuthentication
  bool kbdint = true;                            // KbdInteractiveAuthentication
  bool pubkey = true;                            // PubkeyAuthentication
  int max_auth_tries = 6;                        // MaxAuthTries
  std::string host_key_type = "ed25519";         // of the host key made for the server
  std::string sftp_subsystem = "internal-sftp";  // what serves the "sftp" subsystem
  std::vector<std::string> extra_config;         // lines appended to the configuration
};

// A free TCP port on 127.0.0.1 at this moment.
inline std::uint16_t free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Runs a program to its end; true when it exited with 0.
inline bool run_tool(const std::string& program, const std::vector<std::string>& args,
                     std::string* output = nullptr,
                     const std::vector<std::string>& env = tw::testing::environment_with({})) {
  tw::testing::Child child(program, args, env);
  if (!child.started()) return false;
  auto code = child.wait(std::chrono::seconds(60));
  if (output) *output = child.output();
  return code && *code == 0;
}

class SshdFixture {
 public:
  static constexpr const char* kPassword = "tw-fixture-pass-7f3a";

  explicit SshdFixture(SshdOptions options = {}) : options_(std::move(options)) {
    user_ = current_user();
    port_ = free_loopback_port();
    run_tool("/usr/bin/ssh-keygen",
             {"-q", "-t", options_.host_key_type, "-N", "", "-f", dir_ / "host_key"});
    write_config();
    tw::testing::write_text(dir_ / "authorized_keys", "");
    start_on_a_free_port();
  }
  ~SshdFixture() {
    stop();
    if (agent_) kill(agent_->pid(), SIGTERM);
  }
  SshdFixture(const SshdFixture&) = delete;
  SshdFixture& operator=(const SshdFixture&) = delete;

  bool ready() const { return ready_; }
  // Password sign-in is possible (the server runs in its own namespace).
  bool has_password() const { return namespaced_; }
  std::uint16_t port() const { return port_; }
  const std::string& user() const { return user_; }
  std::string path(std::string_view name) const { return dir_ / name; }
  std::string log() const { return tw::testing::read_text(dir_ / "sshd.log"); }
  // The server's host key as an OpenSSH public-key line ("<algorithm> <base64> <comment>").
  std::string host_key_line() const { return tw::testing::read_text(dir_ / "host_key.pub"); }

  // A new key pair of `type` ("ed25519", "ecdsa", "rsa"), authorized for the user when
  // `authorize`; answers the private key's path.
  std::string make_user_key(const std::string& type, bool authorize = true,
                            const std::string& passphrase = "") {
    std::string file = dir_ / ("user_" + type + "_" + std::to_string(++keys_));
    std::vector<std::string> args{"-q", "-t", type, "-N", passphrase, "-f", file};
    if (type == "rsa") args.insert(args.begin(), {"-b", "3072"});
    run_tool("/usr/bin/ssh-keygen", args);
    if (authorize) {
      std::ofstream(dir_ / "authorized_keys", std::ios::app)
          << tw::testing::read_text(file + ".pub");
    }
    return file;
  }

  // Starts an ssh-agent holding `keys`; answers its socket path.
  std::string start_agent(const std::vector<std::string>& keys) {
    std::string sock = dir_ / "agent.sock";
    agent_ = std::make_unique<tw::testing::Child>("/usr/bin/ssh-agent",
                                                  std::vector<std::string>{"-D", "-a", sock},
                                                  tw::testing::environment_with({}));
    for (int i = 0; i < 200 && !std::filesystem::exists(sock); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (const auto& k : keys)
      run_tool("/usr/bin/ssh-add", {"-q", k}, nullptr,
               tw::testing::environment_with({{"SSH_AUTH_SOCK", sock}}));
    return sock;
  }

  // Stops (SIGSTOP) or resumes (SIGCONT) the server and every session process it started (the
  // sessions lead sessions of their own, so they are found by their parents).
  void pause(bool stopped) {
    for (pid_t pid : server_processes()) ::kill(pid, stopped ? SIGSTOP : SIGCONT);
  }

  void stop() {
    if (!server_) return;
    for (pid_t pid : server_processes()) {
      ::kill(pid, SIGKILL);
    }
    server_->wait(std::chrono::seconds(5));
    server_.reset();
  }

  // The server and its descendants.
  std::vector<pid_t> server_processes() const {
    std::vector<pid_t> out;
    if (!server_) return out;
    out.push_back(server_->pid());
    std::vector<std::pair<pid_t, pid_t>> parents;  // (pid, parent)
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
      std::string name = e.path().filename();
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      // A process may end between the listing and the read; its record is then skipped.
      std::string stat = read_proc_record(e.path() / "stat");
      auto close = stat.rfind(')');
      if (close == std::string::npos) continue;
      int ppid = 0;
      char state = 0;
      if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2)
        parents.emplace_back(std::stoi(name), ppid);
    }
    for (std::size_t i = 0; i < out.size(); ++i)
      for (auto [pid, ppid] : parents)
        if (ppid == out[i]) out.push_back(pid);
    return out;
  }

 private:
  // A file under /proc read whole, or what was read before an error (the stream reader throws
  // when the process behind the file has gone).
  static std::string read_proc_record(const std::filesystem::path& path) {
    std::string out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    char buffer[1024];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, std::size_t(n));
    ::close(fd);
    return out;
  }

  static std::string current_user() {
    passwd* pw = ::getpwuid(::geteuid());
    return pw ? pw->pw_name : "root";
  }

  void write_config() {
    auto yes = [](bool b) { return b ? "yes" : "no"; };
    namespaced_ = ::geteuid() == 0 && prepare_namespace_files();
    std::ofstream c(dir_ / "sshd_config");
    c << "Port " << port_ << "\n"
      << "ListenAddress 127.0.0.1\n"
      << "HostKey " << (dir_ / "host_key") << "\n"
      << "PidFile " << (dir_ / "sshd.pid") << "\n"
      << "AuthorizedKeysFile " << (dir_ / "authorized_keys") << "\n"
      << "StrictModes no\n"
      << "PermitRootLogin yes\n"
      << "UsePAM " << yes(namespaced_) << "\n"
      << "PasswordAuthentication " << yes(options_.password && namespaced_) << "\n"
      << "KbdInteractiveAuthentication " << yes(options_.kbdint && namespaced_) << "\n"
      << "PubkeyAuthentication " << yes(options_.pubkey) << "\n"
      << "MaxAuthTries " << options_.max_auth_tries << "\n"
      << "LogLevel DEBUG2\n"
      << "Subsystem sftp " << options_.sftp_subsystem << "\n";
    for (const auto& line : options_.extra_config) c << line << "\n";
  }

  // The shadow copy with the fixture's password for the user, and a PAM service that checks it.
  bool prepare_namespace_files() {
    std::string hash;
    if (!run_tool("/usr/bin/openssl", {"passwd", "-6", "-salt", "twfixture", kPassword}, &hash))
      return false;
    while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
    std::ifstream in("/etc/shadow");
    std::ofstream out(dir_ / "shadow");
    std::string line;
    while (std::getline(in, line)) {
      if (line.starts_with(user_ + ":")) {
        auto rest = line.find(':', user_.size() + 1);
        line = user_ + ":" + hash + (rest == std::string::npos ? "" : line.substr(rest));
      }
      out << line << "\n";
    }
    std::filesystem::permissions(
        dir_ / "shadow", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    tw::testing::write_text(dir_ / "pam_sshd",
                            "auth required pam_unix.so\n"
                            "account required pam_permit.so\n"
                            "session required pam_permit.so\n"
                            "password required pam_deny.so\n");
    return true;
  }

  void start() {
    std::vector<std::string> env = tw::testing::environment_with({});
    std::string sshd = "/usr/sbin/sshd";
    if (namespaced_) {
      // setsid: the server leads a process group of its own, so `pause` reaches its sessions.
      server_ = std::make_unique<tw::testing::Child>(
          "/usr/bin/setsid",
          std::vector<std::string>{
              "/usr/bin/unshare", "-m", "--", "/bin/sh", "-c",
              "mount --bind \"$1\" /etc/shadow && mount --bind \"$2\" /etc/pam.d/sshd && "
              "mount -t tmpfs tmpfs /run && mkdir -m 755 /run/sshd && "
              "exec /usr/sbin/sshd -D -f \"$3\" -E \"$4\"",
              "sh", dir_ / "shadow", dir_ / "pam_sshd", dir_ / "sshd_config", dir_ / "sshd.log"},
          env);
    } else {
      server_ = std::make_unique<tw::testing::Child>(
          "/usr/bin/setsid",
          std::vector<std::string>{sshd, "-D", "-f", dir_ / "sshd_config", "-E", dir_ / "sshd.log"},
          env);
    }
    // Up to 15 s: a loaded machine running many servers side by side starts them slowly.
    for (int i = 0; i < 1500 && !ready_; ++i) {
      const std::string text = log();
      ready_ = text.find("Server listening on") != std::string::npos;
      if (ready_ || lost_port(text)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // Another test took the port between its pick and the server's bind.
  static bool lost_port(const std::string& log) {
    return log.find("Bind to port") != std::string::npos ||
           log.find("Cannot bind any address") != std::string::npos;
  }

  // Starts the server, on a new port when the picked one was taken meanwhile.
  void start_on_a_free_port() {
    for (int attempt = 0; attempt < 3 && !ready_; ++attempt) {
      if (attempt > 0) {
        stop();
        port_ = free_loopback_port();
        std::filesystem::remove(dir_ / "sshd.log");
        write_config();
      }
      start();
    }
  }

  SshdOptions options_;
  tw::testing::TempDir dir_;
  std::string user_;
  std::uint16_t port_ = 0;
  bool namespaced_ = false;
  bool ready_ = false;
  int keys_ = 0;
  std::unique_ptr<tw::testing::Child> server_;
  std::unique_ptr<tw::testing::Child> agent_;
};

}  // namespace tw::sftp::testing
