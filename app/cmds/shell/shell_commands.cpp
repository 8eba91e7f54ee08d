#include "app/cmds/shell/shell_commands.h"

#include "app/app.h"
#include "app/cmds/explain_errors.h"
#include "app/dispatch/dispatcher.h"
#include "app/state/app_state.h"
#include "app/state/managed.h"
#include "contract/main.h"

namespace tw::app {

namespace {

template <class T>
Result<std::shared_ptr<T>> state(const Call& call) {
  return call.context->states.get<T>();
}

Result<shell::Reply> is_debug_build(Call&) { return json(false); }

// Sets the exit-confirmed flag and asks the program to end. A running screen recording holds
// the exit back as it holds back a close of the main window: ending now would lose the file.
Result<shell::Reply> app_exit_confirmed(Call& call) {
  auto flags = TW_TRY(state<ShellFlags>(call));
  flags->exit_confirmed.store(true);
  if (flags->recording_active()) {
    emit_screen_recording_close_blocked(call.context->host);
  } else if (call.context->options.request_exit) {
    call.context->options.request_exit(0);
  }
  return json(nullptr);
}

Result<shell::Reply> ed_diff_cancel(Call& call) {
  TW_TRY(state<ShellFlags>(call))->cancel_binary_diff();
  return json(nullptr);
}

Result<shell::Reply> video_subtitle_cancel(Call& call) {
  auto request = TW_TRY(call.args().get<std::uint32_t>("request"));
  TW_TRY(state<ShellFlags>(call))->cancel_subtitle_load(request);
  return json(nullptr);
}

Result<shell::Reply> video_subtitle_prepare_cancel(Call& call) {
  auto job_id = TW_TRY(call.args().get<std::string>("jobId"));
  TW_TRY(state<ShellFlags>(call))->cancel_subtitle_preparation(job_id);
  return json(nullptr);
}

Result<shell::Reply> screen_recording_status(Call& call) {
  auto status = TW_TRY(state<ShellFlags>(call))->recording_status();
  if (!status) return json(nullptr);
  return shell::JsonText{to_json_text(*status)};
}

// The first argument after the program that is not a "--" switch: the file to open.
Result<shell::Reply> ed_args(Call& call) {
  const auto& args = call.context->options.args;
  for (std::size_t i = 1; i < args.size(); ++i)
    if (args[i].size() < 2 || !args[i].starts_with("--")) return json(args[i]);
  return json(nullptr);
}

Result<shell::Reply> cancel_list(Call& call) {
  auto panel = TW_TRY(call.args().get<std::string>("panel"));
  return json(TW_TRY(state<AppState>(call))->listings.cancel(panel));
}

}  // namespace

std::vector<CommandRow> dispatcher_command_rows() {
  constexpr auto kI = HandlerKind::Immediate;
  return {
      {"is_debug_build", kI, is_debug_build},
      {"app_exit_confirmed", kI, app_exit_confirmed},
      {"ed_diff_cancel", kI, ed_diff_cancel},
      {"video_subtitle_cancel", kI, video_subtitle_cancel},
      {"video_subtitle_prepare_cancel", kI, video_subtitle_prepare_cancel},
      {"screen_recording_status", kI, screen_recording_status},
      {"ed_args", kI, ed_args},
      // Only the local grouping: nothing is sent anywhere. (stat_path is declared with the panel
      // listing commands.)
      {"ai_explain_errors_preview", kI, ai_explain_errors_preview},
  };
}

std::vector<CommandRow> listing_command_rows() {
  return {{"cancel_list", HandlerKind::Immediate, cancel_list}};
}

}  // namespace tw::app
