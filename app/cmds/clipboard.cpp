#include "app/cmds/clipboard.h"

#include <future>
#include <memory>
#include <mutex>
#include <optional>

#include "app/app.h"
#include "app/cmds/locations.h"
#include "app/state/managed.h"
#include "base/json.h"
#include "base/threads.h"
#include "base/utf8.h"
#include "contract/clipboard.h"
#include "core/items/items.h"
#include "core/vpath/vpath.h"
#include "platform/fs.h"

namespace tw::app {

namespace {

constexpr std::string_view kNotLocalText = "只有本機的檔案可以放進剪貼簿";
constexpr std::string_view kPutFailedText = "無法放進剪貼簿";
constexpr std::string_view kUpdateFailedText = "無法更新剪貼簿";

// What the clipboard holds as far as file lists go: a list, or none (text, nothing, or a list
// without a single path).
using Content = std::optional<shell::ClipboardFiles>;

Content content_of(std::optional<shell::ClipboardFiles> files) {
  if (files && files->paths.empty()) return std::nullopt;
  return files;
}

// The program's clipboard counter (see clipboard.h).
class ClipboardCounter {
 public:
  std::uint32_t now() {
    std::lock_guard guard(lock_);
    return seq_;
  }
  // After a write of ours, or a read: a content other than the last one seen is a change.
  std::uint32_t saw(const Content& content, bool written) {
    std::lock_guard guard(lock_);
    if (written || !known_ || content != seen_) {
      ++seq_;
      seen_ = content;
      known_ = true;
    }
    return seq_;
  }

 private:
  std::mutex lock_;
  std::uint32_t seq_ = 0;
  bool known_ = false;
  Content seen_;
};

std::shared_ptr<ClipboardCounter> counter(ManagedStates& states) {
  if (auto there = states.get<ClipboardCounter>()) return *there;
  states.manage(std::make_shared<ClipboardCounter>());  // the first registration wins
  return *states.get<ClipboardCounter>();
}

// The sequence number after a write or read of `content`.
std::uint32_t sequence_after(Call& call, const Content& content, bool written) {
  if (const auto& host_counter = call.context->options.clipboard_sequence) return host_counter();
  return counter(call.context->states)->saw(content, written);
}

Result<void> refuse_remote(const std::vector<fs::Place>& places) {
  for (const auto& place : places)
    if (place.on_server()) return fail(std::string(items::kRemoteUnsupportedText));
  return {};
}

// Waits on this pool thread for the host's read of the clipboard.
Content read_clipboard(Call& call) {
  assert_not_main_thread();
  auto answer = std::make_shared<std::promise<std::optional<shell::ClipboardFiles>>>();
  auto answered = answer->get_future();
  call.context->host.clipboard_files([answer](std::optional<shell::ClipboardFiles> files) {
    answer->set_value(std::move(files));
  });
  return content_of(answered.get());
}

Result<std::uint32_t> clip_put_files(Call& call, const cmd::ClipPutFiles::Args& args) {
  const auto& places = args.paths;
  TW_TRY(refuse_remote(places));
  auto paths = fs::given_texts(places);
  // Another program gets the list as file URIs: only absolute local paths make sense there.
  if (paths.empty()) return fail(std::string(kNotLocalText));
  for (const auto& path : paths)
    if (!path.starts_with('/') || path.find('\0') != std::string::npos)
      return fail(std::string(kNotLocalText));
  shell::ClipboardFiles files{std::move(paths), args.cut};
  if (!call.context->host.set_clipboard_files(files)) return fail(std::string(kPutFailedText));
  return sequence_after(call, files, true);
}

Result<ClipboardFileList> clip_get_files(Call& call, const cmd::ClipGetFiles::Args&) {
  const Content content = read_clipboard(call);
  ClipboardFileList out{sequence_after(call, content, false), std::nullopt,
                        content && content->cut};
  if (content) {
    out.paths.emplace();
    for (const auto& path : content->paths) out.paths->push_back(utf8_lossy(path));
  }
  return out;
}

// The files of a cut were moved by this program: the cut list is cleared from the clipboard, as
// the file managers do with a cut they pasted, unless another program wrote it meanwhile.
Result<bool> clip_paste_done(Call& call, const cmd::ClipPasteDone::Args& args) {
  TW_TRY(refuse_remote(args.sources));
  // A source still there was not moved (a skipped conflict, a failure): the cut stays.
  for (const auto& source : args.sources)
    if (platform::stat_path(source.text, false)) return false;
  if (sequence_after(call, read_clipboard(call), false) != args.seq) return false;
  if (!call.context->host.set_clipboard_text("")) return fail(std::string(kUpdateFailedText));
  sequence_after(call, std::nullopt, true);
  return true;
}

Result<std::uint32_t> clip_seq(Call& call, const cmd::ClipSeq::Args&) {
  if (const auto& host_counter = call.context->options.clipboard_sequence) return host_counter();
  return counter(call.context->states)->now();
}

}  // namespace

std::vector<CommandRow> clipboard_command_rows() {
  return {
      // Answered within the dispatch: the counter only, the clipboard is not read.
      typed_row<cmd::ClipSeq>(clip_seq),
      typed_row<cmd::ClipPutFiles>(clip_put_files),
      typed_row<cmd::ClipGetFiles>(clip_get_files),
      typed_row<cmd::ClipPasteDone>(clip_paste_done),
  };
}

}  // namespace tw::app
