/*
 * Serves the media conversion commands: planning, starting, and steering a queue that a background
 * runner works through. Planning and starting share one path, from settings and normalised paths
 * through collected files to a plan; only starting hands the plan's queue to an owner. The
 * remaining commands look up that same owner by the queue file in the data folder and forward to
 * it, together with the caller's session where they take one. The owners are state shared by the
 * whole process, guarded by a mutex.
 */
#include "app/cmds/convert_commands.h"

#include <fmt/format.h>

#include <map>
#include <memory>
#include <mutex>

#include "app/cmds/panel_guard.h"
#include "app/cmds/transfer_jobs.h"
#include "base/path_names.h"
#include "contract/convert_commands.h"
#include "core/fs/place.h"
#include "core/items/items.h"
#include "core/media/convert/collect.h"
#include "core/media/convert/planner.h"
#include "core/media/convert/queue.h"
#include "core/media/convert/runner.h"
#include "core/vpath/vpath.h"
#include "platform/fs.h"

namespace tw::app {

namespace {

using namespace media;

// The order is part of the contract: settings sent as an array are matched to these keys by
// position.
constexpr std::string_view kSettingKeys[] = {"goal", "imageQuality", "audioFmt", "audioKbps",
                                             "videoFactor"};

Error invalid_settings(std::string_view command, std::string_view detail) {
  return Error(fmt::format("invalid args `settings` for command `{}`: {}", command, detail));
}

// One owner per queue file for the life of the process: a runner's thread refers to it until it
// ends, whatever happens to the program that started it.
ConvertQueueOwner& owner_for(const Call& call, const JobEnv& env) {
  // Guards the map only; the lock is released on return, before the caller uses the owner.
  static std::mutex mutex;
  // Allocated and never freed, so no static destructor can remove an owner at exit while a
  // runner's thread still refers to it.
  static auto* owners = new std::map<std::string, std::unique_ptr<ConvertQueueOwner>>();
  std::string queue_path = join_path(env.data_dir, kConvertQueueFileName);
  std::lock_guard guard(mutex);
  // Indexing adds an empty slot for a new path, which is filled below. Later calls with the same
  // path get the existing owner, with the starter built on the first call.
  auto& slot = (*owners)[queue_path];
  if (!slot) {
    // Null when the call has no context; updates are then dropped and the conversion still runs.
    shell::Host* host = call.context ? &call.context->host : nullptr;
    auto data_dir = env.data_dir;
    auto log = env.log;
    // Everything is captured by value because the starter is kept by the owner and runs after this
    // call has returned.
    RunnerStarter start = [host, queue_path, data_dir, log](std::shared_ptr<LiveConvertQueue> live,
                                                            platform::LockFile lock, bool apply,
                                                            std::function<void()> drop) {
      // The notifier takes its own share of `live`, so it has to be built before `live` is moved
      // into the runner below.
      auto notify = make_convert_notifier(live, queue_path, [host](const json& payload) {
        if (host) emit_convert_update(*host, payload);
      });
      ConvertRunnerServices services;
      services.data_dir = data_dir;
      services.log = log;
      services.drop_live = std::move(drop);
      return start_convert_runner(std::move(live), std::move(lock), apply, std::move(notify),
                                  std::move(services));
    };
    slot = std::make_unique<ConvertQueueOwner>(queue_path, std::move(start));
  }
  // The reference stays good after unlocking: entries are never erased, and the map holds
  // pointers, so adding others does not move an owner.
  return *slot;
}

Result<ConvertQueueOwner*> owner_of(const Call& call) {
  auto env = TW_TRY(job_env(call));
  return &owner_for(call, env);
}

// Answers the same list on success, so that it can be chained around `prepare_convert_paths`. One
// refused path refuses the whole list.
Result<std::vector<std::string>> settings_refused(const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    if (auto refusal = refuse_settings_folder(fs::Place::parse(path)))
      return fail(std::string(*refusal));
    // The same once links are resolved: a link elsewhere must not lead into the data folder.
    if (auto real = platform::canonical_path(path); real && overlaps_settings_folder(*real))
      return fail(std::string(kSettingsFolderText));
  }
  return paths;
}

// One list is passed to every call, so the files of all paths end up in a single plan.
std::vector<std::string> collect_all(const std::vector<std::string>& paths) {
  std::vector<std::string> files;
  for (const auto& path : paths) collect_files_sorted(path, files);
  return files;
}

// Repeated keys are looked at first, because the parsed object holds one value per key and can no
// longer show them.
Result<ConvertSettings> settings_of(const Call& call, const json& value) {
  if (call.repeated_key) return fail(invalid_settings(call.command, *call.repeated_key));
  return convert_settings_arg(call.command, value);
}

// Only describes what would be done, in review mode; no queue owner is involved.
Result<ojson> plan_command(Call& call, const cmd::ConvertPlan::Args& args) {
  const auto settings = TW_TRY(settings_of(call, args.settings));
  const auto paths = TW_TRY(prepare_convert_paths(args.paths));
  const auto plan = plan_conversion(collect_all(paths), settings, ConvertMode::Review);
  return convert_plan_json(plan);
}

// All arguments are checked before any folder is walked, and the owner is fetched last, so a
// refused call does not touch the queue.
Result<ojson> start_command(Call& call, const cmd::ConvertStart::Args& args) {
  const auto settings = TW_TRY(settings_of(call, args.settings));
  const auto mode = convert_mode_of(args.mode);
  if (!mode)
    return fail(
        fmt::format("invalid args `mode` for command `{}`: expected `immediate` or "
                    "`review`",
                    call.command));
  const auto paths = TW_TRY(settings_refused(TW_TRY(prepare_convert_paths(args.paths))));
  auto plan = plan_conversion(collect_all(paths), settings, *mode);
  // An empty plan stops here and never reaches `start`, which leaves the owner as it was.
  if (plan.queue.items.empty()) return fail(std::string(kNothingToConvertText));
  auto* owner = TW_TRY(owner_of(call));
  const auto started = TW_TRY(owner->start(std::move(plan.queue)));
  return convert_snapshot_json(started);
}

Result<ojson> state_command(Call& call, const cmd::ConvertState::Args&) {
  auto* owner = TW_TRY(owner_of(call));
  return owner->state();
}

// Turns a result without a value into one the command table can send: null on success, the error
// unchanged otherwise.
Result<std::nullptr_t> done(Result<void> r) {
  if (!r) return fail(std::move(r.error()));
  return nullptr;
}

// Resume, retry and apply are all `claim` with different flags. Resume sets neither flag, and its
// 0 fills the place of the id that only retry passes.
Result<std::nullptr_t> resume_command(Call& call, const cmd::ConvertResume::Args& args) {
  auto* owner = TW_TRY(owner_of(call));
  return done(owner->claim(false, 0, false, args.session));
}

Result<std::nullptr_t> retry_command(Call& call, const cmd::ConvertRetry::Args& args) {
  auto* owner = TW_TRY(owner_of(call));
  return done(owner->claim(true, args.id, false, args.session));
}

// The third argument is what sets this apart from resume.
Result<std::nullptr_t> apply_command(Call& call, const cmd::ConvertApply::Args& args) {
  auto* owner = TW_TRY(owner_of(call));
  return done(owner->claim(false, 0, true, args.session));
}

Result<std::nullptr_t> keep_command(Call& call, const cmd::ConvertKeep::Args& args) {
  auto* owner = TW_TRY(owner_of(call));
  return done(owner->keep(args.id, args.keep, args.session));
}

Result<std::nullptr_t> clear_command(Call& call, const cmd::ConvertClear::Args& args) {
  auto* owner = TW_TRY(owner_of(call));
  return done(owner->clear(args.session));
}

// Stop and skip share `signal`; false stops and true skips, so swapping the flag swaps the
// commands.
Result<std::nullptr_t> stop_command(Call& call, const cmd::ConvertStop::Args& args) {
  auto* owner = TW_TRY(owner_of(call));
  return done(owner->signal(false, args.session));
}

Result<std::nullptr_t> skip_command(Call& call, const cmd::ConvertSkip::Args& args) {
  auto* owner = TW_TRY(owner_of(call));
  return done(owner->signal(true, args.session));
}

}  // namespace

// Accepts the settings as an object or as an array by position and brings both to one object, so
// the values are judged in one place. Anything else, null included, is refused.
Result<ConvertSettings> convert_settings_arg(std::string_view command, const json& value) {
  json object = json::object();
  if (value.is_array()) {
    // Keeps the index below within `kSettingKeys`. The message spells out the count, so change it
    // along with the keys.
    if (value.size() > std::size(kSettingKeys))
      return fail(invalid_settings(command, "expected at most 5 settings"));
    // An array of two values sets "goal" and "imageQuality"; the other three keys are left out,
    // not set to null.
    for (std::size_t i = 0; i < value.size(); ++i) object[std::string(kSettingKeys[i])] = value[i];
  } else if (value.is_object()) {
    object = value;
  } else {
    return fail(invalid_settings(command, "expected an object or an array"));
  }
  auto settings = convert_settings_from_json(object);
  if (!settings) return fail(invalid_settings(command, settings.error().message));
  return *settings;
}

// Trims and normalises each path, keeping order and count. A single path on a server refuses the
// whole call, so no partial list is returned.
Result<std::vector<std::string>> prepare_convert_paths(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const auto& path : paths) {
    const auto place = fs::Place::parse(vpath::trim_spaces(path));
    if (place.on_server()) return fail(std::string(items::kRemoteUnsupportedText));
    out.push_back(place.normal);
  }
  return out;
}

// Each row ties a contract type to its handler, whose `Args` must be that same type's.
std::vector<CommandRow> convert_command_rows() {
  return {
      typed_row<cmd::ConvertPlan>(plan_command),   typed_row<cmd::ConvertStart>(start_command),
      typed_row<cmd::ConvertState>(state_command), typed_row<cmd::ConvertResume>(resume_command),
      typed_row<cmd::ConvertRetry>(retry_command), typed_row<cmd::ConvertKeep>(keep_command),
      typed_row<cmd::ConvertApply>(apply_command), typed_row<cmd::ConvertClear>(clear_command),
      typed_row<cmd::ConvertStop>(stop_command),   typed_row<cmd::ConvertSkip>(skip_command),
  };
}

}  // namespace tw::app
