#pragma once
// The arguments the AI feature commands share and the folder step that describes folders to the
// AI: the scope (how much of each folder's content), the panel entries, the confirmed send
// target, and the preparation of the entries into the AI's entry records with what the scan found
// inside the folders among them.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "contract/ai_features.h"
#include "core/ai/config/config.h"
#include "core/ai/features/ai_entry.h"
#include "core/ai/listing/folder_summary.h"
#include "core/fs/place.h"

namespace tw::app::ai_features {

// The readers of the `scope`, `entries` and `target` arguments: an object by its keys (other
// keys ignored) or an array of the values in declared order. The error is the argument
// reader's mismatch text.
Result<ai::ScopeOpts> de_ai_scope(const json& value);
Result<std::vector<AiEntryArg>> de_ai_entries(const json& value);
Result<DocumentTarget> parse_ai_target(const json& value);

ai::ScopeOpts scope_of(const AiScopeArg& arg);
// The confirmed target as the configuration compares it.
ai::DocumentTarget target_of(const DocumentTarget& target);

// What the page sends instead of a folder when the panel shows search results from several
// folders; the names are then full paths.
inline constexpr std::string_view kSearchResultsFolder =
    "(search results from several folders; names are full paths)";

// A plain local folder: neither on a server nor inside an archive.
bool is_local_folder(const fs::Place& folder);

// The name budget and the time limit of one request's folder scans.
inline constexpr std::uint64_t kScanNameBudget = 6000;
inline constexpr std::chrono::seconds kScanTime{25};

struct PreparedEntries {
  std::vector<ai::AiEntry> entries;  // id = position in the list
  std::uint64_t listed = 0;          // entries that received names from inside
  std::uint64_t cut = 0;             // folders whose names were cut short
  std::uint64_t partial = 0;         // summaries whose totals are lower bounds
};

// An entry takes the summary of what its folder holds.
void take_folder_summary(ai::AiEntry& entry, ai::FolderSummary summary);

// One record per entry in list order; for a local folder each folder entry is scanned at the
// folder joined with its name (an absolute name stands for itself), all scans sharing one name
// budget and one deadline. Reads the disk: runs on a pool thread.
PreparedEntries prepare_ai_entries(const fs::Place& folder, std::span<const AiEntryArg> entries,
                                   const ai::ScopeOpts& scope);

}  // namespace tw::app::ai_features
