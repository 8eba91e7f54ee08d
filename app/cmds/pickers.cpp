/*
 * Answers the picker commands by building a chooser request, handing it to the host and blocking
 * until the answer arrives through a promise. The wait sits in one helper; commands that answer a
 * single path go through a second one that keeps the first path. Start folders are checked on disk
 * before they enter a request, and the save command cuts its current text into a folder and a
 * name.
 */
#include "app/cmds/pickers.h"

#include <future>
#include <memory>

#include "base/threads.h"
#include "base/utf8.h"
#include "contract/pickers.h"
#include "platform/fs.h"

namespace tw::app {

namespace {

// A path whose stat fails counts as no folder, so callers leave the start folder unset instead of
// failing.
bool is_folder(const std::string& path) {
  auto st = platform::stat_path(path, true);
  return st && st->is_dir();
}

// Shows the chooser and waits for the answer on this pool thread: the chosen paths, none when
// the user cancelled.
std::vector<std::string> ask_paths(Call& call, shell::PickerRequest request) {
  assert_not_main_thread();
  // Set here for every request, so the functions that build requests need not know the window.
  request.owner = call.window;
  // Shared because a std::promise cannot be copied: a lambda holding one directly could not be
  // copied either. The callback's share also keeps the promise alive for as long as the callback
  // exists.
  auto answer = std::make_shared<std::promise<std::optional<std::vector<std::string>>>>();
  auto answered = answer->get_future();
  // The callback has to run exactly once: a second set_value would throw, and a callback dropped
  // without running would make the get() below throw.
  call.context->host.pick(request, [answer](std::optional<std::vector<std::string>> paths) {
    answer->set_value(std::move(paths));
  });
  auto paths = answered.get();
  std::vector<std::string> out;
  if (!paths) return out;
  out.reserve(paths->size());
  for (const auto& p : *paths) out.push_back(utf8_lossy(p));
  return out;
}

// An empty list becomes nullopt before front() is reached, so front() always has an element.
std::optional<std::string> ask(Call& call, shell::PickerRequest request) {
  auto paths = ask_paths(call, std::move(request));
  if (paths.empty()) return std::nullopt;
  return std::move(paths.front());
}

shell::PickerRequest open_request(shell::PickerRequest::Kind kind, const std::optional<std::string>& title,
                                  const std::optional<std::string>& start_dir,
                                  const std::vector<shell::PickerRequest::Filter>& filters) {
  shell::PickerRequest request;
  request.kind = kind;
  request.title = title.value_or("");
  request.filters = filters;
  // Only an existing folder is a start place; anything else opens at the desktop's default.
  if (start_dir && is_folder(*start_dir)) request.folder = *start_dir;
  return request;
}

Result<std::optional<std::string>> pick_file(Call& call, const cmd::PickFile::Args& args) {
  return ask(call, open_request(shell::PickerRequest::Kind::OpenFile, args.title, args.start_dir,
                                args.filters));
}

Result<std::vector<std::string>> pick_files(Call& call, const cmd::PickFiles::Args& args) {
  return ask_paths(call, open_request(shell::PickerRequest::Kind::OpenFiles, args.title,
                                      args.start_dir, args.filters));
}

Result<std::optional<std::string>> pick_folder(Call& call, const cmd::PickFolder::Args& args) {
  shell::PickerRequest request;
  // No filters are set, as a folder is being chosen.
  request.kind = shell::PickerRequest::Kind::Folder;
  request.title = args.title.value_or("");
  if (args.start_dir && is_folder(*args.start_dir)) request.folder = *args.start_dir;
  return ask(call, std::move(request));
}

Result<std::optional<std::string>> pick_save(Call& call, const cmd::PickSave::Args& args) {
  shell::PickerRequest request;
  request.kind = shell::PickerRequest::Kind::Save;
  request.title = args.title.value_or("");
  const auto& current = args.current;
  request.filters = args.filters;
  std::string_view text = current ? trim_white_space(*current) : std::string_view();
  while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
  if (!text.empty()) {
    // With "/home/a/b.txt/" the loop above drops the last slash, the slash found is at 7, and the
    // request gets folder "/home/a" and name "b.txt". A lone "/" keeps its slash and gives folder
    // "/" with an empty name.
    const auto slash = text.rfind('/');
    // A bare name has no folder to start in: only the name is filled in.
    if (slash != std::string_view::npos) {
      // A slash at 0 needs its own case: for "/b.txt" the part before the slash is empty, though
      // the folder is "/".
      const std::string folder(slash == 0 ? std::string_view("/") : text.substr(0, slash));
      // A folder that does not exist is left out, but the name after it is still filled in.
      if (is_folder(folder)) request.folder = folder;
    }
    request.name = std::string(slash == std::string_view::npos ? text : text.substr(slash + 1));
  }
  return ask(call, std::move(request));
}

}  // namespace

std::vector<CommandRow> picker_command_rows() {
  // Task rows: the wait for the user holds a task thread, never the main thread.
  return {
      typed_row<cmd::PickFile>(pick_file),
      typed_row<cmd::PickFiles>(pick_files),
      typed_row<cmd::PickFolder>(pick_folder),
      typed_row<cmd::PickSave>(pick_save),
  };
}

}  // namespace tw::app
