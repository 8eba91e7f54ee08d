#pragma once
// One main window per user session: a start for a path while a first instance runs hands the
// path over and ends; the first instance shows it in its own window.
//
// The channel is a Unix stream socket named kOpenPathChannel in a private folder of the user
// (mode 0700, owned by the user, no link): "tarnwright" in $XDG_RUNTIME_DIR, else "run" in the
// program's cache folder. The socket's name is the whole contract between instances; a program
// of another version with another name is not found. Each side checks the other's user id
// (SO_PEERCRED) and talks to no other user's process.
//
// One hand-off is one connection carrying one message:
//   4 bytes  the action code, four ASCII letters in order: "TWOP" open, "TWVW" view, "TWED" edit
//   4 bytes  the byte count of the path, unsigned, most significant byte first
//   n bytes  the path as UTF-16 code units, least significant byte first, no terminator
// answered with one byte: 1 when the first instance took the path, 0 when it refused it. The
// first instance refuses another code, an odd byte count, 0 or more than 65534 bytes, a path
// that is no well-formed UTF-16 or that fails clean_shell_path, and every message when it has no
// handler.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/cmds/start_request.h"
#include "app/state/managed.h"
#include "base/error.h"
#include "shell/core/host.h"

namespace tw::app {

inline constexpr std::string_view kOpenPathChannel = "tarnwright.open-path.v1";
inline constexpr std::uint32_t kMaxOpenPathBytes = 65534;
inline constexpr std::chrono::milliseconds kHandOffLimit{5000};

// The code of an action ("TWOP", "TWVW", "TWED" with the first letter most significant) and back.
std::uint32_t open_action_code(OpenAction action);
std::optional<OpenAction> open_action_of_code(std::uint32_t code);

// The message that hands `path` over (header and UTF-16 body).
std::string encode_open_path_message(OpenAction action, std::string_view path);

// The user's private folder for the program's sockets: made with mode 0700 when missing (by the
// platform's private-folder call, which also tightens one that others may enter) and refused
// unless it is a folder (not a link) of this user that no one else may enter.
Result<std::string> private_runtime_dir();
// The same check for a folder that should exist already.
Result<void> check_private_dir(const std::string& dir);
// kOpenPathChannel in the private folder.
Result<std::string> open_path_socket_path();

// Hands `path` to the first instance listening at `socket` and returns whether it took it. No
// listener, another user's listener, a refusal or no answer within `limit`: false.
bool hand_off_open_path_at(const std::string& socket, std::string_view path, OpenAction action,
                           std::chrono::milliseconds limit = kHandOffLimit);
// The same at the user's channel.
bool hand_off_open_path(std::string_view path, OpenAction action);

// The receiver of accepted paths of one listener.
using OpenPathHandler = std::function<void(const std::string& path, OpenAction action)>;

// Decides one message whose header and body have been read: calls `handler` and returns true
// when the path is taken (the handler runs before the answer; it must not wait for the page).
// Without a handler every message is refused.
bool take_open_path_message(const OpenPathHandler& handler, std::uint32_t code,
                            std::string_view utf16_bytes);

// The listening end of the channel. Bound at construction, it takes over the socket name from an
// earlier instance (the newest full instance receives later starts); `run` serves every
// connection at once until `stop`, each given a short time for its whole message, so that
// connections that stay silent never make a later start believe no instance runs.
class OpenPathListener {
 public:
  static Result<std::unique_ptr<OpenPathListener>> bind(const std::string& socket,
                                                        OpenPathHandler handler);
  ~OpenPathListener();
  OpenPathListener(const OpenPathListener&) = delete;
  OpenPathListener& operator=(const OpenPathListener&) = delete;

  void run();
  // Ends `run` (from any thread) and removes the socket when it is still this listener's.
  void stop();

 private:
  OpenPathListener(int fd, int wake_read, int wake_write, std::string socket, dev_t dev, ino_t ino,
                   OpenPathHandler handler);

  int fd_;
  int wake_read_, wake_write_;
  std::string socket_;
  // The socket file as bound, to tell it from a newer instance's under the same name.
  dev_t dev_;
  ino_t ino_;
  OpenPathHandler handler_;
};

// `on_open_path`: turns a taken path into an OpenRequest, sends it as "open-path" to the main
// window and brings that window to the front.
void on_open_path(shell::Host& host, const std::string& path, OpenAction action);

// The first instance's end of the channel as a managed state of the program: started, it binds
// the user's channel and serves it on a thread of its own with `on_open_path` over the host;
// stopped, it ends that thread and gives the name up. A channel that cannot be bound leaves this
// instance without one (logged); only a thread that cannot be started is an error.
class OpenPathChannel : public RunningState {
 public:
  explicit OpenPathChannel(shell::Host& host) : host_(host) {}
  ~OpenPathChannel() override { stop(); }
  Result<void> start() override;
  void stop() override;

 private:
  shell::Host& host_;
  std::unique_ptr<OpenPathListener> listener_;
  std::thread thread_;
};

// Starts the OpenPathChannel over `host` among `states` (once: a second call keeps the first).
Result<void> start_single_instance(shell::Host& host, ManagedStates& states);

}  // namespace tw::app
