#pragma once
// The checksum job commands of the panels: `run_checksum_create` writes one checksum file for a
// selection (job kind "checksum-create", with an undo record that takes the new file away),
// `run_checksum_verify` checks every file a checksum file lists and streams each entry's outcome
// the moment it is known, in batches of `checksum-items` events {id, items: [...]}, ending with
// the counts alone (kind "checksum"), and `run_hash` computes
// the five digests of one file (kind "hash"). A request these jobs cannot serve (a server, the
// inside of an archive, an unknown algorithm, the program's settings folders) still answers a
// job id; that job ends at once with the refusal text.

#include <string_view>
#include <vector>

#include "app/dispatch/call.h"

namespace tw::app {

inline constexpr std::string_view kUnknownAlgoText = "不支援的校驗格式";

std::vector<CommandRow> checksum_job_command_rows();

}  // namespace tw::app
