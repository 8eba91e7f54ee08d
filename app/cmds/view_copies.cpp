#include "app/cmds/view_copies.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "app/cmds/viewer_windows.h"
#include "base/utf8.h"
#include "contract/view_copies.h"
#include "core/fs/location.h"
#include "core/fs/remote_stream.h"
#include "core/kinds/kinds.h"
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

void ViewCopies::add_stream(std::string token, std::string owner) {
  std::lock_guard lock(mu_);
  streams_.emplace_back(std::move(owner), std::move(token));
  // The registry keeps but a few views; far more notes than that are long closed.
  while (streams_.size() > 8 * fs::kMaxRegisteredStreams) streams_.pop_front();
}

void ViewCopies::window_gone(std::string_view window) {
  std::deque<Kept> gone;
  std::vector<std::string> views;
  {
    std::lock_guard lock(mu_);
    auto mine = std::stable_partition(kept_.begin(), kept_.end(),
                                      [&](const Kept& k) { return k.owner != window; });
    std::move(mine, kept_.end(), std::back_inserter(gone));
    kept_.erase(mine, kept_.end());
    std::erase_if(streams_, [&](auto& s) {
      if (s.first != window) return false;
      views.push_back(std::move(s.second));
      return true;
    });
  }
  for (const auto& token : views) fs::stream_registry_remove(token);
}

std::size_t ViewCopies::size() const {
  std::lock_guard lock(mu_);
  return kept_.size();
}

ViewCopies& view_copies() {
  static ViewCopies* copies = new ViewCopies();
  return *copies;
}

bool file_ext_lower(std::string_view path) {
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == path.size()) return false;
  static constexpr std::array<std::string_view, 34> kWhole = {
      "ts",   "png",  "jpg",  "jpe",  "gif",  "bmp",  "ico",  "tif",  "jxr",  "wdp", "hdp",  "dng",
      "hdr",  "exr",  "psd",  "svg",  "wmv",  "wma",  "avi",  "mpg",  "flv",  "3gp", "jpeg", "webp",
      "avif", "tiff", "heic", "heif", "docx", "xlsx", "pptx", "epub", "mpeg", "m2ts"};
  const std::string ext = ascii_lowered(path.substr(dot + 1));
  return std::ranges::find(kWhole, ext) != kWhole.end();
}

bool streams_for_viewing(std::string_view path) {
  if (file_ext_lower(path)) return false;
  const auto claimed = kinds::kind_by_extension(path);
  if (!claimed) return true;
  using kinds::ContentKind;
  return claimed->kind == ContentKind::Audio || claimed->kind == ContentKind::Video ||
         claimed->kind == ContentKind::Pdf;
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

Result<std::string> remote_view_fetch(Call& call, const cmd::RemoteViewFetch::Args& args) {
  const fs::Place& place = args.path;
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
  return utf8_lossy(local);
}

// A server file the viewers read in place, through a stream the registry names: audio, video,
// PDF and files of no particular kind (read as text). Pictures and the containers
// `file_ext_lower` names are fetched whole, and so is every other kind, whose view (a rendered
// page, an archive listing) reads a local file. null: the page fetches a copy instead.
Result<std::optional<std::string>> remote_stream_open(Call& call,
                                                      const cmd::RemoteStreamOpen::Args& args) {
  const fs::Place& place = args.path;
  if (place.kind() != fs::LocationKind::Remote)
    return fail(std::string(kNotRemotePathText), "invalid-input");
  if (!streams_for_viewing(place.normal)) return std::nullopt;
  fs::OpContext ctx = op_context(call);
  auto at = TW_TRY(fs::resolve(place, ctx));
  auto stream = TW_TRY(fs::RemoteStream::open(std::move(at.backend), at.path, ctx.cancel));
  std::string token = fs::stream_registry_add(std::move(stream), utf8_lossy(at.path));
  view_copies().add_stream(token, call.window);
  return std::optional<std::string>(std::move(token));
}

Result<std::nullptr_t> remote_stream_close(Call&, const cmd::RemoteStreamClose::Args& args) {
  fs::stream_registry_remove(args.token);
  return nullptr;
}

}  // namespace

std::vector<CommandRow> view_copy_command_rows() {
  return {
      typed_row<cmd::RemoteViewFetch>(remote_view_fetch),
      typed_row<cmd::RemoteStreamOpen>(remote_stream_open),
      typed_row<cmd::RemoteStreamClose>(remote_stream_close),
  };
}

}  // namespace tw::app
