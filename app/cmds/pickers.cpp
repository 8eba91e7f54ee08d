#include "app/cmds/pickers.h"

#include <future>
#include <memory>

#include "base/threads.h"
#include "base/utf8.h"
#include "platform/fs.h"

namespace tw::app {

using Filter = shell::PickerRequest::Filter;

// One element of "filters": a pair of a display name and its extensions.
template <>
struct ArgValue<Filter> {
  static Result<Filter> read(const json& v) {
    if (!v.is_array() || v.size() != 2) return fail(invalid_type(v, "a tuple of size 2"));
    return Filter{TW_TRY(ArgValue<std::string>::read(v[0])),
                  TW_TRY(ArgValue<std::vector<std::string>>::read(v[1]))};
  }
};

namespace {

bool is_folder(const std::string& path) {
  auto st = platform::stat_path(path, true);
  return st && st->is_dir();
}

// Shows the chooser and waits for the answer on this pool thread.
json ask(Call& call, shell::PickerRequest request) {
  assert_not_main_thread();
  request.owner = call.window;
  auto answer = std::make_shared<std::promise<std::optional<std::vector<std::string>>>>();
  auto answered = answer->get_future();
  call.context->host.pick(request, [answer](std::optional<std::vector<std::string>> paths) {
    answer->set_value(std::move(paths));
  });
  auto paths = answered.get();
  if (!paths || paths->empty()) return nullptr;
  return utf8_lossy(paths->front());
}

Result<shell::Reply> pick_file(Call& call) {
  auto args = call.args();
  shell::PickerRequest request;
  request.kind = shell::PickerRequest::Kind::OpenFile;
  request.title = TW_TRY(args.get_optional<std::string>("title")).value_or("");
  const auto start = TW_TRY(args.get_optional<std::string>("startDir"));
  request.filters = TW_TRY(args.get<std::vector<Filter>>("filters"));
  // Only an existing folder is a start place; anything else opens at the desktop's default.
  if (start && is_folder(*start)) request.folder = *start;
  return ask(call, std::move(request));
}

Result<shell::Reply> pick_folder(Call& call) {
  auto args = call.args();
  shell::PickerRequest request;
  request.kind = shell::PickerRequest::Kind::Folder;
  request.title = TW_TRY(args.get_optional<std::string>("title")).value_or("");
  const auto start = TW_TRY(args.get_optional<std::string>("startDir"));
  if (start && is_folder(*start)) request.folder = *start;
  return ask(call, std::move(request));
}

Result<shell::Reply> pick_save(Call& call) {
  auto args = call.args();
  shell::PickerRequest request;
  request.kind = shell::PickerRequest::Kind::Save;
  request.title = TW_TRY(args.get_optional<std::string>("title")).value_or("");
  const auto current = TW_TRY(args.get_optional<std::string>("current"));
  request.filters = TW_TRY(args.get<std::vector<Filter>>("filters"));
  std::string_view text = current ? trim_white_space(*current) : std::string_view();
  while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
  if (!text.empty()) {
    const auto slash = text.rfind('/');
    // A bare name has no folder to start in: only the name is filled in.
    if (slash != std::string_view::npos) {
      const std::string folder(slash == 0 ? std::string_view("/") : text.substr(0, slash));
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
      {"pick_file", HandlerKind::Task, pick_file},
      {"pick_folder", HandlerKind::Task, pick_folder},
      {"pick_save", HandlerKind::Task, pick_save},
  };
}

}  // namespace tw::app
