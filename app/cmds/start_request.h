#pragma once
// What a start of the main program asks for beyond a window: a path to show (alone, or after
// --open, --view or --edit). A second start hands it to the running first instance; a first
// instance keeps its own for the page, which takes it once with `startup_open`.

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch/call.h"
#include "app/state/managed.h"
#include "base/json.h"
#include "base/record.h"

namespace tw::app {

// The numbers travel in the hand-off between instances; the texts reach the page.
enum class OpenAction : std::uint8_t { Open = 0, View = 1, Edit = 2 };
std::string_view open_action_text(OpenAction action);

struct StartRequest {
  std::string path;  // cleaned (clean_shell_path)
  OpenAction action = OpenAction::Open;
  bool operator==(const StartRequest&) const = default;
};

// The cleaning of a path that another program or the command line hands over. The local paths
// of this system are absolute POSIX paths, so after trimming white space and double quotes at
// both ends the text must begin with "/", be UTF-8, need fewer than 32768 UTF-16 units, and hold
// no control character (U+0000-U+001F, U+007F-U+009F) and no scheme separator "://". Names
// that Windows refuses ("*", "?", "|", ...) are valid here and pass. None when refused.
std::optional<std::string> clean_shell_path(std::string_view text);

// The start request of the arguments after the program path: one argument that is not a "--"
// switch, or exactly --open, --view or --edit followed by the path; the path must pass
// clean_shell_path. Anything else gives none.
std::optional<StartRequest> parse_start_request(std::span<const std::string> args);

// What the page is asked to show: the folder, the item to select in it, and the action.
struct OpenRequest {
  std::string dir;
  std::optional<std::string> select;
  OpenAction action = OpenAction::Open;
  bool operator==(const OpenRequest&) const = default;
};

// {"dir", "select" (text or null), "action"}.
inline auto record_fields(const OpenRequest*) {
  using R = OpenRequest;
  return record<R>("OpenRequest", field("dir", &R::dir), field("select", &R::select),
                   computed<R>("action", [](const R& r) { return open_action_text(r.action); }));
}

ojson open_request_json(const OpenRequest& request);

// A file (or a link to one) is shown selected in its folder; a folder, a link to a folder, a
// missing item or one that cannot be examined is shown as the folder itself.
OpenRequest open_request_from_path(std::string_view path, OpenAction action);

// The first instance's own start request, kept in the program's managed states by the set-up
// step until the page takes it.
class PendingStartRequest {
 public:
  void set(std::optional<StartRequest> request);
  // The request, once; none afterwards.
  std::optional<StartRequest> take();

 private:
  std::mutex mu_;
  std::optional<StartRequest> request_;
};

void set_pending_start_request(ManagedStates& states, std::optional<StartRequest> request);
std::optional<StartRequest> take_pending_start_request(ManagedStates& states);

// `startup_open`: the pending start request of the calling program as an OpenRequest, once; null
// afterwards.
std::vector<CommandRow> start_request_command_rows();

}  // namespace tw::app
