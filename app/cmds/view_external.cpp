#include "app/cmds/view_external.h"

#include <cstdlib>

#include "app/cmds/transfer_jobs.h"
#include "app/cmds/view_copies.h"
#include "app/state/app_state.h"
#include "app/state/managed.h"
#include "base/path_names.h"
#include "base/utf8.h"
#include "contract/view_external.h"
#include "core/extract/temp_member.h"
#include "core/fs/place.h"
#include "core/kinds/gate.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/terminals.h"

namespace tw::app {

namespace {

std::string filled(std::string_view text, std::string_view value) {
  std::string out(text);
  if (auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, value);
  return out;
}

std::string trimmed_text(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return std::string(trim_white_space(it->get_ref<const std::string&>()));
}

// The program a viewer setting names: an absolute path, or a bare name found on PATH; it must be
// an executable regular file.
Result<std::string> resolve_viewer_program(std::string_view text,
                                           std::optional<std::string_view> path_value) {
  std::string_view name = trim_white_space(text);
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
    name = name.substr(1, name.size() - 2);
  if (auto found = platform::find_program(name, path_value)) return *found;
  // There, but not a program this system can start.
  if (name.starts_with('/'))
    if (auto st = platform::stat_path(name, true); st && !st->is_dir())
      return fail(filled(kViewerNotProgramText, name));
  return fail(filled(kViewerNotFoundText, name));
}

// The last name of a '/'-separated path.
}  // namespace

ViewerSettings viewer_settings_of(const json& settings) {
  ViewerSettings out;
  if (!settings.is_object()) return out;
  out.external_mode = trimmed_text(settings, "viewerMode") == "external";
  out.program = trimmed_text(settings, "viewerProgram");
  out.args = trimmed_text(settings, "viewerArgs");
  if (auto it = settings.find("viewerRules"); it != settings.end() && it->is_array())
    for (const auto& rule : *it)
      if (rule.is_object())
        out.rules.push_back({trimmed_text(rule, "exts"), trimmed_text(rule, "program"),
                             trimmed_text(rule, "args")});
  return out;
}

Result<ViewerCommand> build_viewer_command(const ViewerSettings& settings, std::string_view name,
                                           bool alt, std::string_view file,
                                           std::optional<std::string_view> path_value) {
  std::optional<viewer_rules::ViewerChoice> choice =
      viewer_rules::viewer_rule_for_name(settings.rules, name);
  if (!choice && settings.external_mode && !settings.program.empty())
    choice = viewer_rules::ViewerChoice{settings.program, settings.args};
  if (alt) {
    if (choice) return fail(std::string(kBuiltInViewerText));
    if (settings.program.empty()) return fail(std::string(kNoExternalViewerText));
    choice = viewer_rules::ViewerChoice{settings.program, settings.args};
  }
  if (!choice) return fail(std::string(kBuiltInViewerText));
  ViewerCommand command;
  command.program = TW_TRY(resolve_viewer_program(choice->program, path_value));
  command.args = viewer_rules::expand_argument_template(choice->args, file);
  return command;
}

namespace {

Result<std::nullptr_t> view_external(Call& call, const cmd::ViewExternal::Args& args) {
  const fs::Place& place = args.path;
  const bool alt = args.alt;
  auto state = TW_TRY(call.context->states.get<AppState>());
  json settings;
  auto file = platform::File::open_read(state->data_dir + "/settings.json");
  if (auto text = file ? file->read_to_end() : Result<std::string>(fail(""))) {
    std::string_view body = *text;
    if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
    settings = parse_json(body).value_or(json());
  }
  const ViewerSettings viewer = viewer_settings_of(settings);
  const char* path_env = std::getenv("PATH");
  const std::optional<std::string_view> path_value =
      path_env ? std::optional<std::string_view>(path_env) : std::nullopt;
  // The name the rules match: the file's own, also when a copy of it is handed over.
  const std::string name(last_name(place.in_archive() ? place.where.inner : place.normal));
  // An impossible choice fails before anything is copied.
  TW_TRY(build_viewer_command(viewer, name, alt, "", path_value));

  std::string handed;
  const bool remote = place.kind() == fs::LocationKind::Remote;
  // An archive held on a server: its members are not copied out from there.
  if (!remote && place.on_server()) return fail(std::string(kRemoteRefusalText));
  if (remote || place.in_archive()) {
    // A file on a server or inside an archive reaches the program as a private local copy.
    fs::OpContext ctx = op_context(call);
    fs::LocalCopyPtr copy = TW_TRY(remote ? fetch_remote_view_copy(place, ctx)
                                          : extract::open_archive_member(place, ctx));
    handed = copy->path();
    // Registered before the gate runs: a refused copy is deleted in its turn all the same. The
    // copy outlives this call (the program reads it after), so it belongs to no window.
    view_copies().add(std::move(copy));
  } else {
    auto st = platform::stat_path(place.normal, true);
    if (!place.is_local() || !st || st->is_dir()) return fail(std::string(kViewFileMissingText));
    handed = place.normal;
  }
  if (kinds::kind_by_extension(last_name(handed))) {
    TW_TRY(kinds::open_for_view(handed));
  } else if (!kinds::open_regular_file(handed)) {
    return fail(kinds::open_refusal_message(handed));
  }

  const ViewerCommand command = TW_TRY(build_viewer_command(viewer, name, alt, handed, path_value));
  std::vector<std::string> argv{command.program};
  argv.insert(argv.end(), command.args.begin(), command.args.end());
  const auto slash = command.program.rfind('/');
  auto started = platform::start_program(
      argv, platform::detached_options(command.program.substr(0, slash == 0 ? 1 : slash)));
  if (!started) return fail(filled(kViewerStartFailedText, started.error().message));
  return nullptr;
}

}  // namespace

std::vector<CommandRow> view_external_command_rows() {
  return {typed_row<cmd::ViewExternal>(view_external)};
}

}  // namespace tw::app
