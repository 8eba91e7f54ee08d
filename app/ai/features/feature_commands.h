#pragma once
// The AI feature commands over panel entries, folders, searches, the palette and failed
// operations: each hands one small question to the AI provider in force and answers its reply
// as a record, or the AI error object.
#include <vector>

#include "app/ai/features/frame.h"
#include "app/dispatch/call.h"

namespace tw::app {

// The rows with the configuration taken from `sources` (tests give a scripted provider's).
std::vector<CommandRow> ai_feature_command_rows(ai_features::AiSources sources);
// The document commands: the send target and what is sent to a confirmed one.
std::vector<CommandRow> ai_document_command_rows(ai_features::AiSources sources);
// The subtitle translation dialog's commands: the film's background and one batch of lines.
std::vector<CommandRow> ai_subtitle_command_rows(ai_features::AiSources sources);
// The judging of search results: its preview and the send to a confirmed target.
std::vector<CommandRow> ai_judge_command_rows(ai_features::AiSources sources);
// The rows of the programs, all sets: the configuration in force.
std::vector<CommandRow> ai_feature_command_rows();

namespace ai_features {
AiSources sources_in_force();
}

}  // namespace tw::app
