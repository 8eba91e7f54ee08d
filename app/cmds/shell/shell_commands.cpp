#include "app/cmds/shell/shell_commands.h"

#include "app/app.h"
#include "app/dispatch/dispatcher.h"
#include "app/state/app_state.h"
#include "app/state/managed.h"
#include "contract/main.h"
#include "contract/shell_commands.h"
#include "contract/window_args.h"
#include "core/ai/features/failures.h"

namespace tw::app {

namespace {

template <class T>
Result<std::shared_ptr<T>> state(const Call& call) {
  return call.context->states.get<T>();
}

Result<bool> is_debug_build(Call&, const cmd::IsDebugBuild::Args&) { return false; }

// Sets the exit-confirmed flag and asks the program to end. A running screen recording holds
// the exit back as it holds back a close of the main window: ending now would lose the file.
Result<std::nullptr_t> app_exit_confirmed(Call& call, const cmd::AppExitConfirmed::Args&) {
  auto flags = TW_TRY(state<ShellFlags>(call));
  flags->exit_confirmed.store(true);
  if (flags->recording_active()) {
    emit_screen_recording_close_blocked(call.context->host);
  } else if (call.context->options.request_exit) {
    call.context->options.request_exit(0);
  }
  return nullptr;
}

Result<std::nullptr_t> ed_diff_cancel(Call& call, const cmd::EdDiffCancel::Args&) {
  TW_TRY(state<ShellFlags>(call))->cancel_binary_diff();
  return nullptr;
}

Result<std::nullptr_t> video_subtitle_cancel(Call& call,
                                             const cmd::VideoSubtitleCancel::Args& args) {
  TW_TRY(state<ShellFlags>(call))->cancel_subtitle_load(args.request);
  return nullptr;
}

Result<std::nullptr_t> video_subtitle_prepare_cancel(
    Call& call, const cmd::VideoSubtitlePrepareCancel::Args& args) {
  TW_TRY(state<ShellFlags>(call))->cancel_subtitle_preparation(args.job_id);
  return nullptr;
}

// The recorder's state as it set it; a key it has not set (or set to another type) stays out.
Result<std::optional<ScreenRecordingState>> screen_recording_status(
    Call& call, const cmd::ScreenRecordingStatus::Args&) {
  auto status = TW_TRY(state<ShellFlags>(call))->recording_status();
  if (!status) return std::nullopt;
  ScreenRecordingState out;
  if (!status->is_object()) return out;
  const auto count = [&](const char* key) -> std::optional<std::uint64_t> {
    auto it = status->find(key);
    if (it == status->end() || !it->is_number_integer()) return std::nullopt;
    if (!it->is_number_unsigned() && it->get<std::int64_t>() < 0) return std::nullopt;
    return it->get<std::uint64_t>();
  };
  out.id = count("id");
  out.revision = count("revision");
  if (auto it = status->find("phase"); it != status->end() && it->is_string())
    out.phase = it->get<std::string>();
  return out;
}

// The first argument after the program that is not a "--" switch: the file to open.
Result<std::optional<std::string>> ed_args(Call& call, const cmd::EdArgs::Args&) {
  const auto& args = call.context->options.args;
  for (std::size_t i = 1; i < args.size(); ++i)
    if (args[i].size() < 2 || !args[i].starts_with("--")) return args[i];
  return std::nullopt;
}

// Only the local grouping: nothing is sent anywhere.
Result<std::vector<ai::FailureGroup>> ai_explain_errors_preview(
    Call&, const cmd::AiExplainErrorsPreview::Args& args) {
  return ai::group_failures(args.errors);
}

Result<bool> cancel_list(Call& call, const cmd::CancelList::Args& args) {
  return TW_TRY(state<AppState>(call))->listings.cancel(args.panel);
}

}  // namespace

std::vector<CommandRow> dispatcher_command_rows() {
  return {
      typed_row<cmd::IsDebugBuild>(is_debug_build),
      typed_row<cmd::AppExitConfirmed>(app_exit_confirmed),
      typed_row<cmd::EdDiffCancel>(ed_diff_cancel),
      typed_row<cmd::VideoSubtitleCancel>(video_subtitle_cancel),
      typed_row<cmd::VideoSubtitlePrepareCancel>(video_subtitle_prepare_cancel),
      typed_row<cmd::ScreenRecordingStatus>(screen_recording_status),
      typed_row<cmd::EdArgs>(ed_args),
      typed_row<cmd::AiExplainErrorsPreview>(ai_explain_errors_preview),
  };
}

std::vector<CommandRow> listing_command_rows() {
  return {typed_row<cmd::CancelList>(cancel_list)};
}

}  // namespace tw::app
