#include "app/cmds/view_copies.h"

#include <algorithm>
#include <iterator>

#include "app/cmds/viewer_windows.h"
#include "base/utf8.h"
#include "shell/core/host.h"

namespace tw::app {

void ViewCopies::add(fs::LocalCopyPtr copy, std::string owner) {
  std::deque<Kept> gone;
  {
    std::lock_guard lock(mu_);
    kept_.push_back({std::move(owner), std::move(copy)});
    while (kept_.size() > bound_) {
      gone.push_back(std::move(kept_.front()));
      kept_.pop_front();
    }
  }
  // The copies in `gone` are removed here, outside the lock: a slow removal holds no one up.
}

void ViewCopies::window_gone(std::string_view window) {
  std::deque<Kept> gone;
  {
    std::lock_guard lock(mu_);
    auto mine = std::stable_partition(kept_.begin(), kept_.end(),
                                      [&](const Kept& k) { return k.owner != window; });
    std::move(mine, kept_.end(), std::back_inserter(gone));
    kept_.erase(mine, kept_.end());
  }
}

std::size_t ViewCopies::size() const {
  std::lock_guard lock(mu_);
  return kept_.size();
}

ViewCopies& view_copies() {
  static ViewCopies* copies = new ViewCopies();
  return *copies;
}

Result<fs::LocalCopyPtr> fetch_remote_view_copy(const fs::Place& place, fs::OpContext& ctx) {
  if (place.kind() != fs::LocationKind::Remote)
    return fail(std::string(kNotRemotePathText), "invalid-input");
  fs::LocalCopyOptions options;
  // Only read: a server file without a version stamp, or a link there, may be viewed too.
  options.read_only = true;
  return fs::make_local_copy(place, ctx, options);
}

namespace {

Result<shell::Reply> remote_view_fetch(Call& call) {
  const fs::Place place = TW_TRY(call.args().get<fs::Place>("path"));
  fs::OpContext ctx = op_context(call);
  fs::LocalCopyPtr copy = TW_TRY(fetch_remote_view_copy(place, ctx));
  const std::string local = copy->path();
  view_copies().add(std::move(copy), call.window);
  // A viewer window that went while its copy was being fetched will not say so again: the copy
  // goes now (kept first, so a window that goes after this look takes it with it).
  if (is_viewer_label(call.window) && call.context) {
    const auto open = call.context->host.window_labels();
    if (std::ranges::find(open, call.window) == open.end()) {
      view_copies().window_gone(call.window);
      return fail(cancelled_error());
    }
  }
  return json(utf8_lossy(local));
}

// No server file is streamed: the page views every one through its copy.
Result<shell::Reply> remote_stream_open(Call& call) {
  (void)TW_TRY(call.args().get<fs::Place>("path"));
  return json(nullptr);
}

Result<shell::Reply> remote_stream_close(Call& call) {
  (void)TW_TRY(call.args().get<std::string>("token"));
  return json(nullptr);
}

}  // namespace

std::vector<CommandRow> view_copy_command_rows() {
  return {
      {"remote_view_fetch", HandlerKind::Blocking, remote_view_fetch},
      {"remote_stream_open", HandlerKind::Blocking, remote_stream_open},
      {"remote_stream_close", HandlerKind::Immediate, remote_stream_close},
  };
}

}  // namespace tw::app
