#pragma once
// The command runner of the server-side tools: one command over an SSH exec channel of a pooled
// connection, with its standard input written and its standard output and exit status collected
// within the caller's limits. The runner sends the command text unchanged; callers build it with
// `sh_command` or `python_command`, which put their script into one single-quoted argument, so
// nothing in the script (nor any text the script reads from its input) changes what the command
// line does.
//
// Whatever way a run ends (its result, a failure, or the run dropped by its time limit or a
// cancel), its channel is released in the background: TERM first unless the command ended with
// an exit status, then the channel's close.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/sftp/error.h"
#include "core/sftp/session.h"

namespace tw::sftp {

// `text` as one single-quoted shell word: every ' becomes '\'' inside the quotes.
std::string shell_single_quoted(std::string_view text);
// "sh -c '<script>'" and "python3 -I -c '<script>'".
std::string sh_command(std::string_view script);
std::string python_command(std::string_view script);

struct ExecRequest {
  std::string command;
  std::string input;               // written to the command's standard input (may be empty)
  TimeLimit step_limit;            // for each of the channel open and the exec reply
  SftpSession session;             // whose SSH connection opens the channel
  std::uint64_t output_limit = 0;  // the most bytes of standard output accepted
};

struct ExecOutcome {
  std::uint32_t exit_status = 0;
  std::string output;
};

// The run's own failures are I/O errors of kind connection-aborted (no channel, input not sent,
// output over the limit, ended by a signal or without an exit status) or unsupported (the exec
// refused or unanswered within the step limit), without a text for the user: callers put their
// own. It never fails with a `ClientError`; the surrounding timed task gives the elapsed mark.
using ExecResult = Result<ExecOutcome>;
asio::awaitable<ClientResult<ExecResult>> ssh_exec_run(ExecRequest request);

}  // namespace tw::sftp
