#include "app/entry/gated_entry.h"

#include "app/gate/gate.h"
#include "app/gate/window_access.h"
#include "app/state/app_state.h"
#include "base/secret_text.h"
#include "base/threads.h"
#include "core/settings/settings.h"

namespace tw::app {

GatedEntry::GatedEntry(CommandTable table, shell::Host& host, EntryOptions options)
    : core_(std::make_shared<Core>(std::move(table), host, std::move(options))) {
  core_->states.manage(std::make_shared<AppState>());
  core_->states.manage(std::make_shared<ShellFlags>());
  core_->states.manage(std::make_shared<WindowTokens>());
  // Every program reads and writes the one settings file of the data folder through this store,
  // however its entry is put together.
  core_->states.manage(std::make_shared<settings::SettingsStore>(settings::settings_path()));
}

void GatedEntry::invoke(shell::Invocation call, shell::Responder respond) {
  // gated_invoke is the boundary: whatever throws there is the request's one answer.
  ordered_worker().post(
      [core = core_, call = std::move(call), respond = std::move(respond)]() mutable {
        gated_invoke(core->table, core->context, std::move(call), std::move(respond));
      });
}

namespace {

// The body as the handlers read it: JSON (null when empty), or raw bytes when the page sent
// bytes or text that is no JSON (the GTK shell cannot tell the two apart). JSON beyond the
// reader's limits (too deep, a number out of range) is refused with the reader's text.
Result<void> take_body(shell::Invocation& in, Call& call) {
  if (in.body_is_json) {
    if (in.body.find_first_not_of(" \t\r\n") == std::string::npos) return {};  // no arguments
    auto parsed = parse_json(in.body);
    // Edit lists (image operations, document edits), settings and an audio export's request refuse
    // a key given twice.
    if (parsed && parsed->is_object() &&
        (parsed->contains("ops") || parsed->contains("edits") || parsed->contains("settings") ||
         parsed->contains("spec")))
      if (auto strict = parse_json_strict(in.body); !strict)
        call.repeated_key = std::move(strict.error().message);
    // Arguments may hold passwords: the text they came in is not left lying in freed memory.
    if (parsed || parsed.error().is(kJsonLimitKind)) wipe_text(in.body);
    if (parsed) {
      call.body = std::move(*parsed);
      return {};
    }
    if (parsed.error().is(kJsonLimitKind))
      return fail("invalid request body for command " + call.command + ": " +
                  parsed.error().message);
  }
  call.bytes_payload = true;
  call.bytes = std::move(in.body);
  return {};
}

void checked_invoke(const CommandTable& table, AppContext& context, shell::Invocation in,
                    const OnceResponder& respond) {
  if (auto allowed = gate::check_window_access(in.window, in.command); !allowed)
    return respond(std::unexpected(std::move(allowed.error())));

  const gate::GateRules& rules = gate::gate_rules();
  Call call;
  call.window = std::move(in.window);
  call.command = std::move(in.command);
  call.context = &context;
  if (auto taken = take_body(in, call); !taken) return respond(fail(std::move(taken).error()));

  if (rules.ipc_gate(call.command)) {
    if (call.bytes_payload) return respond(fail(std::string(gate::kRefusedText)));
    std::vector<fs::Place> read;
    if (auto passed = gate::gate_check_command(rules, call.command, call.body, read); !passed)
      return respond(std::unexpected(std::move(passed.error())));
    // The handler's argument reader takes these places rather than read the texts again.
    call.places = GatePlaces(std::move(read));
  }
  // An unknown name leaves the call and the responder untouched.
  shell::Responder to_handler = respond;
  if (!invoke_dispatch(table, call, to_handler))
    respond(fail(command_not_found_text(call.command)));
}

}  // namespace

void gated_invoke(const CommandTable& table, AppContext& context, shell::Invocation in,
                  shell::Responder respond) {
  // The boundary of every request: whatever throws on the way to the handler is answered as an
  // error, and the page gets exactly one answer.
  OnceResponder once(std::move(respond));
  const std::string command = in.command;
  auto reached =
      run_catching(command, [&] { checked_invoke(table, context, std::move(in), once); });
  if (!reached && !once.answered()) once(fail(std::move(reached).error()));
}

}  // namespace tw::app
