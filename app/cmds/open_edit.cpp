#include "app/cmds/open_edit.h"

#include <errno.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <memory>

#include "app/cmds/locations.h"
#include "app/state/managed.h"
#include "base/json.h"
#include "base/utf8.h"
#include "contract/open_edit.h"
#include "core/fs/local_backend.h"
#include "core/items/items.h"
#include "core/kinds/gate.h"
#include "core/local_copy/local_copy.h"
#include "core/settings/data_dir.h"
#include "core/settings/files.h"
#include "core/vpath/vpath.h"
#include "platform/desktop/open_with.h"
#include "platform/fs.h"
#include "platform/terminals.h"

namespace tw::app {

namespace {

// The normalised local path; relative texts and other forms are refused, so a path handed to a
// program is always absolute (and never starts with '-').
Result<std::string> local_path(const fs::Place& path) {
  std::string local = path.normal;
  if (!vpath::is_posix_form(local)) return fail(fs::bad_local_path_error());
  return local;
}

// The check made before a file goes to another program: a regular file (not a link, not a
// folder or device) that can be opened for reading and, when its extension claims a content
// kind, whose bytes are of that kind (a program renamed to .pdf never reaches the opener). A file
// another program is writing answers the in-use text.
Result<void> check_openable(const std::string& path) { return kinds::check_openable(path); }

bool executable_file(const std::string& path) {
  auto st = platform::stat_path(path, true);
  return st && st->is_regular() && ::access(path.c_str(), X_OK) == 0;
}

// What tells whether an item changed while the editor was open.
struct Snapshot {
  std::uint64_t size = 0;
  platform::Timestamp modified;
  std::optional<platform::Timestamp> created;
  bool operator==(const Snapshot&) const = default;
};

std::optional<Snapshot> snapshot(const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  auto st = platform::stat_path(*path, true);
  if (!st) return std::nullopt;
  return Snapshot{st->size, st->mtime, st->btime};
}

std::optional<std::string> parent_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos || path == "/") return std::nullopt;
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

Result<bool> run_builtin_editor(const std::string& path, const std::string& program_folder) {
  const std::string editor = program_folder.empty()
                                 ? std::string()
                                 : settings::join_path(program_folder, kBuiltinEditorName);
  if (editor.empty() || !executable_file(editor))
    return fail(std::string(kBuiltinEditorMissingText));

  const std::optional<std::string> folder = parent_of(path);
  auto file_before = snapshot(path);
  auto folder_before = snapshot(folder);
  // One message: whether anything changed, or why the wait failed. The watcher thread sends it
  // once the editor has ended; this pool thread waits for it.
  auto answer = std::make_shared<std::promise<Result<bool>>>();
  auto answered = answer->get_future();
  auto started = platform::start_program(
      editor, {path},
      [answer, path, folder, file_before, folder_before](bool ok, const Error& error) {
        if (!ok) return answer->set_value(std::unexpected(error));
        const bool changed = snapshot(path) != file_before || snapshot(folder) != folder_before;
        answer->set_value(changed);
      });
  if (!started) return fail(started.error());
  return answered.get();
}

Result<bool> run_external_editor(const std::string& path, const std::string& setting) {
  TW_TRY(check_openable(path));
  const char* path_variable = std::getenv("PATH");
  auto program = find_editor_program(setting, path_variable ? path_variable : "");
  if (!program) return fail(std::string(kEditorNotFoundText) + setting);
  // Not waited for: the page gets its answer at once.
  TW_TRY(platform::start_program(*program, {path}));
  return false;
}

Result<std::nullptr_t> open_path(Call&, const cmd::OpenPath::Args& args) {
  const fs::Place& path = args.path;
  if (is_remote_text(path)) return fail(std::string(items::kRemoteUnsupportedText));
  TW_TRY(open_local_file(path));
  return nullptr;
}

// The folder of the built-in editor: the one a test build registered, else the program's own.
std::string editor_folder(const Call& call) {
  if (auto given = call.context->states.get<EditorFolder>()) return (*given)->folder;
  return platform::own_program_folder().value_or(std::string());
}

Result<bool> edit_path(Call& call, const cmd::EditPath::Args& args) {
  const fs::Place& path = args.path;
  if (path.where.kind == fs::LocationKind::Remote) {
    fs::OpContext ctx = op_context(call);
    return edit_remote_file(path, ctx, editor_folder(call));
  }
  if (path.on_server()) return fail(std::string(items::kRemoteUnsupportedText));
  return edit_local_file(path, settings::join_path(settings::app_data_dir(), "settings.json"),
                         editor_folder(call));
}

}  // namespace

Result<void> check_openable_file(const std::string& path) { return check_openable(path); }

std::optional<std::string> editor_setting(std::string_view settings_text) {
  auto stored = parse_json(settings::skip_bom(settings_text));
  if (!stored || !stored->is_object()) return std::nullopt;
  auto it = stored->find("editor");
  if (it == stored->end() || !it->is_string()) return std::nullopt;
  const std::string_view value = trim_white_space(it->get_ref<const std::string&>());
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> find_editor_program(std::string_view setting,
                                               std::string_view path_variable) {
  return platform::find_program(setting, path_variable);
}

Result<bool> edit_remote_file(const fs::Place& path, fs::OpContext& ctx,
                              const std::string& program_folder) {
  const std::string editor = program_folder.empty()
                                 ? std::string()
                                 : settings::join_path(program_folder, kBuiltinEditorName);
  if (editor.empty() || !executable_file(editor))
    return fail(std::string(kRemoteEditorMissingText));
  fs::LocalCopyPtr copy = TW_TRY(fs::make_local_copy(path, ctx));
  auto ended = std::make_shared<std::promise<Result<void>>>();
  auto waited = ended->get_future();
  auto started = platform::start_program(
      editor, {copy->path(), "--remote-title=" + path.normal},
      [ended](bool ok, const Error& error) {
        ended->set_value(ok ? Result<void>() : Result<void>(std::unexpected(error)));
      });
  if (!started) return fail(std::string(kEditorStartFailedText) + started.error().message);
  // Whatever happened to the editor, what it saved is offered to the server.
  (void)waited.get();
  // An edit that does not reach the server stays on disk, and the user is told where.
  auto kept = [&](std::string_view why) {
    copy->keep();
    return fail(fmt::format(fmt::runtime(kEditKeptText), why, copy->path()));
  };
  auto outcome = copy->commit(ctx.cancel);
  if (!outcome) {
    if (copy->changed().value_or(true)) return kept(outcome.error().message);
    return fail(std::move(outcome.error()));
  }
  switch (outcome->status) {
    case fs::CommitStatus::Unchanged:
      return false;
    case fs::CommitStatus::Committed:
      return true;
    case fs::CommitStatus::Conflict:
      break;
  }
  return kept(fs::kTargetChangedText);
}

Result<void> open_local_file(const fs::Place& path) {
  const std::string local = TW_TRY(local_path(path));
  TW_TRY(check_openable(local));
  // The desktop opener's own failure texts are not passed on: the page knows this one.
  if (!platform::open_with_default(local)) return fail(std::string(kOpenFailedText));
  return {};
}

Result<bool> edit_local_file(const fs::Place& path, const std::string& settings_file,
                             const std::string& program_folder) {
  const std::string local = TW_TRY(local_path(path));
  std::optional<std::string> setting;
  if (auto text = settings::read_file_bytes(settings_file)) setting = editor_setting(*text);
  if (setting) return run_external_editor(local, *setting);
  return run_builtin_editor(local, program_folder);
}

std::vector<CommandRow> open_edit_command_rows() {
  return {
      typed_row<cmd::OpenPath>(open_path),
      typed_row<cmd::EditPath>(edit_path),
  };
}

}  // namespace tw::app
