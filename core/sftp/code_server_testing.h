#pragma once
// Test support: a small SSH server on the SSH library's server side, for what an OpenSSH server
// on loopback cannot be made to do: ask one keyboard-interactive question with a prompt of the
// test's choosing (the verification-code prompt of the program's own SSH server) and accept one
// answer. It offers keyboard-interactive only, serves one connection at a time on a free port of
// 127.0.0.1 from a thread of its own, and stops when dropped.

#include <libssh/libssh.h>
#include <libssh/server.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/temp_dir.h"
#include "core/sftp/sshd_fixture_testing.h"

namespace tw::sftp::testing {

class CodeServer {
 public:
  CodeServer(std::string prompt, std::string answer)
      : prompt_(std::move(prompt)), answer_(std::move(answer)) {
    run_tool("/usr/bin/ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", dir_ / "host"});
    port_ = free_loopback_port();
    bind_ = ssh_bind_new();
    unsigned port = port_;
    ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_BINDADDR, "127.0.0.1");
    ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_BINDPORT, &port);
    std::string key = dir_ / "host";
    ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_HOSTKEY, key.c_str());
    ready_ = ssh_bind_listen(bind_) == SSH_OK;
    if (ready_) thread_ = std::thread([this] { serve(); });
  }
  ~CodeServer() {
    stop_ = true;
    // A connection of its own wakes the waiting accept.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port_);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::close(fd);
    if (thread_.joinable()) thread_.join();
    ssh_bind_free(bind_);
  }
  CodeServer(const CodeServer&) = delete;
  CodeServer& operator=(const CodeServer&) = delete;

  bool ready() const { return ready_; }
  std::uint16_t port() const { return port_; }
  std::string host_key_line() const { return tw::testing::read_text(dir_ / "host.pub"); }
  // How many answers the server received, and how many were right.
  int answers() const { return answers_; }
  int right_answers() const { return right_; }

 private:
  // Each connection on a thread of its own, each wait of it limited, so a client that walks
  // away never holds up the next one.
  void serve() {
    while (!stop_) {
      ssh_session s = ssh_new();
      if (ssh_bind_accept(bind_, s) != SSH_OK || stop_) {
        ssh_free(s);
        continue;
      }
      sessions_.emplace_back([this, s] {
        long limit = 5;
        ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &limit);
        if (ssh_handle_key_exchange(s) == SSH_OK) converse(s);
        ssh_disconnect(s);
        ssh_free(s);
      });
    }
    for (auto& t : sessions_) t.join();
  }

  void converse(ssh_session s) {
    while (ssh_message m = ssh_message_get(s)) {
      bool done = false;
      if (ssh_message_type(m) == SSH_REQUEST_AUTH &&
          ssh_message_subtype(m) == SSH_AUTH_METHOD_INTERACTIVE) {
        if (!ssh_message_auth_kbdint_is_response(m)) {
          const char* prompts[] = {prompt_.c_str()};
          char echo[] = {0};
          ssh_message_auth_interactive_request(m, "", "", 1, prompts, echo);
        } else {
          ++answers_;
          const char* got = ssh_userauth_kbdint_getanswer(s, 0);
          if (ssh_userauth_kbdint_getnanswers(s) == 1 && got && answer_ == got) {
            ++right_;
            ssh_message_auth_reply_success(m, 0);
            done = true;
          } else {
            ssh_message_auth_set_methods(m, SSH_AUTH_METHOD_INTERACTIVE);
            ssh_message_reply_default(m);
          }
        }
      } else {
        if (ssh_message_type(m) == SSH_REQUEST_AUTH)
          ssh_message_auth_set_methods(m, SSH_AUTH_METHOD_INTERACTIVE);
        ssh_message_reply_default(m);
      }
      ssh_message_free(m);
      if (done) return;
    }
  }

  std::string prompt_, answer_;
  tw::testing::TempDir dir_;
  std::uint16_t port_ = 0;
  ssh_bind bind_ = nullptr;
  bool ready_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> answers_{0}, right_{0};
  std::thread thread_;
  std::vector<std::thread> sessions_;  // of the serving thread
};

}  // namespace tw::sftp::testing
