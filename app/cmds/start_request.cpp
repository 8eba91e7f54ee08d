#include "app/cmds/start_request.h"

#include <sys/stat.h>

#include <mutex>

#include "base/utf8.h"
#include "contract/start_request.h"
#include "core/fs/place.h"

namespace tw::app {

std::string_view open_action_text(OpenAction action) {
  switch (action) {
    case OpenAction::Open:
      return "open";
    case OpenAction::View:
      return "view";
    case OpenAction::Edit:
      return "edit";
  }
  return "open";
}

namespace {

// The longest path Windows programs accept, counted in UTF-16 units; the hand-off between
// instances carries the path in UTF-16 and keeps the same limit.
constexpr std::size_t kMaxPathUnits = 32767;

bool is_control(char32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

std::string_view trim_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<std::string> clean_shell_path(std::string_view text) {
  if (!utf8_valid(text)) return std::nullopt;
  std::string_view s = trim_quotes(trim_white_space(text));
  std::size_t units = 0;
  for (std::size_t pos = 0; pos < s.size();) {
    char32_t cp = utf8_next(s, pos);
    if (is_control(cp)) return std::nullopt;
    units += cp > 0xFFFF ? 2 : 1;
  }
  if (units > kMaxPathUnits) return std::nullopt;
  // A text with a scheme (a link, not a file) is no location of ours; a '>' is part of a name
  // here, since the desktop hands over real files only.
  if (fs::Place::parse(s).kind() == fs::LocationKind::Invalid) return std::nullopt;
  if (!s.starts_with('/')) return std::nullopt;
  return std::string(s);
}

std::optional<StartRequest> parse_start_request(std::span<const std::string> args) {
  std::string_view path;
  OpenAction action = OpenAction::Open;
  if (args.size() == 1) {
    if (args[0].size() >= 2 && args[0].starts_with("--")) return std::nullopt;
    path = args[0];
  } else if (args.size() == 2) {
    if (args[0] == "--open") {
      action = OpenAction::Open;
    } else if (args[0] == "--view") {
      action = OpenAction::View;
    } else if (args[0] == "--edit") {
      action = OpenAction::Edit;
    } else {
      return std::nullopt;
    }
    path = args[1];
  } else {
    return std::nullopt;
  }
  auto cleaned = clean_shell_path(path);
  if (!cleaned) return std::nullopt;
  return StartRequest{std::move(*cleaned), action};
}

ojson open_request_json(const OpenRequest& request) { return record_json(request); }

OpenRequest open_request_from_path(std::string_view path, OpenAction action) {
  OpenRequest whole{utf8_lossy(path), std::nullopt, action};
  std::string p(path);
  struct stat st;
  if (lstat(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return whole;
  // A link is followed only to tell a folder from anything else: a link to a folder is listed
  // like the folder; a link to a file (or a broken one) is an item of the folder that holds it.
  // Listing such a link as a folder would show nothing but an error.
  if (S_ISLNK(st.st_mode)) {
    struct stat target;
    if (stat(p.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) return whole;
  }
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return whole;
  std::string_view name = path.substr(slash + 1);
  std::string_view parent = slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
  if (name.empty() || parent.empty()) return whole;
  return {utf8_lossy(parent), utf8_lossy(name), action};
}

void PendingStartRequest::set(std::optional<StartRequest> request) {
  std::lock_guard lock(mu_);
  request_ = std::move(request);
}

std::optional<StartRequest> PendingStartRequest::take() {
  std::lock_guard lock(mu_);
  return std::exchange(request_, std::nullopt);
}

namespace {

Result<std::optional<OpenRequest>> startup_open(Call& call, const cmd::StartupOpen::Args&) {
  if (!call.context) return std::nullopt;
  auto request = take_pending_start_request(call.context->states);
  if (!request) return std::nullopt;
  return open_request_from_path(request->path, request->action);
}

}  // namespace

void set_pending_start_request(ManagedStates& states, std::optional<StartRequest> request) {
  states.manage(std::make_shared<PendingStartRequest>());  // kept when one is there
  (*states.get<PendingStartRequest>())->set(std::move(request));
}

std::optional<StartRequest> take_pending_start_request(ManagedStates& states) {
  auto pending = states.get<PendingStartRequest>();
  if (!pending) return std::nullopt;
  return (*pending)->take();
}

std::vector<CommandRow> start_request_command_rows() {
  return {typed_row<cmd::StartupOpen>(startup_open)};
}

}  // namespace tw::app
