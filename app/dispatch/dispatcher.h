#pragma once
// The command table of a program and the dispatcher over it. The table is declared, not
// registered: each area returns its rows from a plain function, the program joins them once at
// start, and the table is frozen from then on. The dispatcher matches the name exactly (same
// bytes, same length), hands the call to the row's handler on the thread its kind asks for, and
// reports whether the name was known; it looks at nothing else.

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch/call.h"
#include "shell/core/command.h"

namespace tw::app {

// "Command {command} not found": the answer to a name no table row has.
std::string command_not_found_text(std::string_view command);
// The answer of a known command whose subsystem is not built yet.
std::string command_not_built_text(std::string_view command);

class CommandTable {
 public:
  // Longer names cannot be looked up (the longest command has 29 characters).
  static constexpr std::size_t kMaxNameLength = 63;

  CommandTable() = default;
  // Fails on an empty, overlong or repeated name.
  static Result<CommandTable> build(std::vector<CommandRow> rows);

  // The row of `name`, or null. Costs no allocation: the length picks the candidates.
  const CommandRow* find(std::string_view name) const;
  std::span<const CommandRow> rows() const { return rows_; }
  std::size_t size() const { return rows_.size(); }

 private:
  // Sorted by length, then by bytes; first_[n] is the index of the first row of length n.
  std::vector<CommandRow> rows_;
  std::array<std::uint16_t, kMaxNameLength + 2> first_{};
};

// The answer to a call whose handler (or any step before it) threw: a programming error, but the
// page still gets its one answer.
std::string command_failed_text(std::string_view command);

// Runs `fn`; whatever it throws (a std::exception or anything else) becomes the error
// command_failed_text(command), logged without the call's arguments.
Result<void> run_catching(std::string_view command, const std::function<void()>& fn);

// A responder that answers at most once, from any thread: a later call is dropped, and an
// exception from the wrapped responder (a transport that is gone) is caught and logged. Copies
// share one state, so a boundary can keep a copy and answer only when nothing else did.
class OnceResponder {
 public:
  explicit OnceResponder(shell::Responder respond);
  void operator()(Result<shell::Reply> answer) const;
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Gives the call to the handler of its command and returns true, or returns false without
// touching `call` and `respond` when the name is unknown (the caller answers it). A known
// command's call and responder are moved to its handler, which answers exactly once: whatever
// the first step or the handler throws, on whichever thread, is answered as an error.
bool invoke_dispatch(const CommandTable& table, Call& call, shell::Responder& respond);

}  // namespace tw::app
