#pragma once
// Copying members out of an archive into a local folder: the job command `run_extract` and the
// check `extract_conflicts` the page asks first. The job extracts through a staging folder
// (core/extract/staging.h), records what it created and what it sent to the recycle bin in the
// undo journal, and when the archive needs a password or an external RAR tool tells the page
// with an event that carries everything needed to start the same extraction again.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/cmds/transfer_jobs.h"
#include "app/dispatch/call.h"
#include "app/state/managed.h"
#include "core/extract/source.h"
#include "core/extract/staging.h"
#include "core/journal/record.h"

namespace tw::app {

// Where the extraction reads archives from: the program's archive readers with the options
// remembered for each archive, unless another source is registered as this managed state.
struct ArchiveSources {
  extract::SourceOpener open;
};
extract::SourceOpener archive_source_opener(const ManagedStates& states);

struct ExtractRequest {
  fs::Place archive;
  std::vector<std::string> inner;
  fs::Place dest;
  bool rename = true;
  std::vector<std::string> replace;
};

// The undo record's label, "解壓縮 " and the archive's file name.
std::string extract_label(std::string_view archive);
// The undo action of an extraction: the recycled files back from the recycle bin, then the
// created items that did not take a recycled file's name removed; none when nothing was done.
std::optional<journal::Action> extract_undo_action(const extract::ExtractOutcome& outcome);

// The work of an extract job (also what the transfer queue runs).
JobWork extract_job_work(const ManagedStates& states, const JobEnv& env, ExtractRequest request);

std::vector<CommandRow> extract_command_rows();

}  // namespace tw::app
