#include "app/entry/gated_entry.h"

#include <spdlog/spdlog.h>

#include <atomic>
#include <exception>

#include "app/gate/gate.h"
#include "app/gate/window_access.h"
#include "app/settings/settings.h"
#include "app/state/app_state.h"
#include "base/threads.h"

namespace tw::app {

GatedEntry::GatedEntry(CommandTable table, shell::Host& host, EntryOptions options)
    : core_(std::make_shared<Core>(std::move(table), host, std::move(options))) {
  core_->states.manage(std::make_shared<AppState>());
  core_->states.manage(std::make_shared<ShellFlags>());
  // Every program reads and writes the one settings file of the data folder through this store,
  // however its entry is put together.
  core_->states.manage(std::make_shared<SettingsStore>(settings_path()));
}

void GatedEntry::invoke(shell::Invocation call, shell::Responder respond) {
  ordered_worker().post(
      [core = core_, call = std::move(call), respond = std::move(respond)]() mutable {
        // A throw is a programming error; the page still gets its one answer.
        auto answered = std::make_shared<std::atomic<bool>>(false);
        shell::Responder once = [answered, respond = std::move(respond)](Result<shell::Reply> r) {
          if (!answered->exchange(true)) respond(std::move(r));
        };
        const std::string name = call.command;
        try {
          gated_invoke(core->table, core->context, std::move(call), once);
        } catch (const std::exception& e) {
          spdlog::error("command entry failed: {}", shell::failure_log_text(name, &e));
          once(fail("command " + name + " failed unexpectedly"));
        } catch (...) {
          spdlog::error("command entry failed: {}", shell::failure_log_text(name, nullptr));
          once(fail("command " + name + " failed unexpectedly"));
        }
      });
}

namespace {

// The body as the handlers read it: JSON (null when empty), or raw bytes when the page sent
// bytes or text that is no JSON.
void take_body(shell::Invocation& in, Call& call) {
  if (in.body_is_json) {
    if (in.body.find_first_not_of(" \t\r\n") == std::string::npos) return;  // no arguments
    if (auto parsed = parse_json(in.body)) {
      call.body = std::move(*parsed);
      return;
    }
  }
  call.bytes_payload = true;
  call.bytes = std::move(in.body);
}

}  // namespace

void gated_invoke(const CommandTable& table, AppContext& context, shell::Invocation in,
                  shell::Responder respond) {
  if (auto allowed = gate::check_window_access(in.window, in.command); !allowed)
    return respond(std::unexpected(std::move(allowed.error())));

  const gate::GateRules& rules = gate::gate_rules();
  Call call;
  call.window = std::move(in.window);
  call.command = std::move(in.command);
  call.context = &context;
  take_body(in, call);

  if (rules.ipc_gate(call.command)) {
    if (call.bytes_payload) return respond(fail(std::string(gate::kRefusedText)));
    if (auto passed = gate::gate_check_command(rules, call.command, call.body); !passed)
      return respond(std::unexpected(std::move(passed.error())));
  }
  // An unknown name leaves the call and the responder untouched.
  if (!invoke_dispatch(table, call, respond)) respond(fail(command_not_found_text(call.command)));
}

}  // namespace tw::app
