#pragma once
// The page's answers to the prompt broker's questions: `prompt_answer` {id, answer} (a text;
// null dismisses the question) and `hostkey_answer` {id, fingerprint, decision} for a host key
// ("once" accepts it for this connection, "save" accepts and keeps it, anything else rejects it).
// Both answer null, or the refusal when no question of that id waits for the calling window.

#include <vector>

#include "app/dispatch/call.h"

namespace tw::app {

std::vector<CommandRow> prompt_command_rows();

}  // namespace tw::app
