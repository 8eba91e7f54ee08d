/*
 * Turns the JSON arguments of the AI commands into typed values and describes panel entries for
 * the AI. The readers leave the checking to ArgValue, so their errors are its mismatch texts.
 * prepare_ai_entries then makes one record per entry, scans the folders among them when the
 * panel's folder is local, and moves each summary into its record while counting what was found.
 */
#include "app/ai/features/entries.h"

#include <chrono>

#include "app/dispatch/args.h"

namespace tw::app::ai_features {

Result<ai::ScopeOpts> de_ai_scope(const json& value) {
  return scope_of(TW_TRY(ArgValue<AiScopeArg>::read(value)));
}

Result<std::vector<AiEntryArg>> de_ai_entries(const json& value) {
  return ArgValue<std::vector<AiEntryArg>>::read(value);
}

Result<DocumentTarget> parse_ai_target(const json& value) {
  return ArgValue<DocumentTarget>::read(value);
}

ai::ScopeOpts scope_of(const AiScopeArg& arg) {
  return ai::ScopeOpts{
      .depth = arg.depth, .size = arg.size, .newest = arg.newest, .exts = arg.exts};
}

ai::DocumentTarget target_of(const DocumentTarget& t) {
  return ai::DocumentTarget{t.provider, t.host,       t.base,           t.route,
                            t.model,    t.text_bytes, t.question_bytes, t.web_search};
}

bool is_local_folder(const fs::Place& folder) { return !folder.on_server_or_in_archive(); }

namespace {

// The path of a folder entry: a name that is itself an absolute path (a search result) stands
// for itself.
std::string entry_path(const fs::Place& folder, const std::string& name) {
  // With the folder "/home", the name "a" gives "/home/a" while "/data/a" stays "/data/a".
  if (!name.empty() && name.front() == '/') return fs::Place::parse(name).normal;
  return folder.child(name).normal;
}

}  // namespace

void take_folder_summary(ai::AiEntry& entry, ai::FolderSummary s) {
  entry.empty = s.empty;
  entry.children = std::move(s.children);
  entry.children_total = s.children_total;
  entry.dir_bytes = s.dir_bytes;
  entry.dir_files = s.dir_files;
  entry.newest = std::move(s.newest);
  entry.top_exts = std::move(s.top_exts);
  entry.partial = s.partial;
}

PreparedEntries prepare_ai_entries(const fs::Place& folder, std::span<const AiEntryArg> entries,
                                   const ai::ScopeOpts& scope) {
  const bool local = is_local_folder(folder);
  const auto deadline = std::chrono::steady_clock::now() + kScanTime;
  // Declared outside the loop because all scans draw on it: folders early in the list can use up
  // the names left for later ones.
  std::uint64_t budget = kScanNameBudget;

  PreparedEntries out;
  out.entries.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const AiEntryArg& e = entries[i];
    // The id is the position in the full list, files included.
    ai::AiEntry entry{
        .id = i, .name = e.name, .is_dir = e.is_dir, .size = e.size, .modified = e.modified};
    if (local && e.is_dir) {
      ai::FolderSummary s =
          ai::scan_folder_tree(entry_path(folder, e.name), scope, budget, deadline);
      take_folder_summary(entry, std::move(s));
      // These counters test whether a value is present. An empty folder has no children and is not
      // counted as listed; a total is present only when names were left out.
      out.listed += entry.children ? 1 : 0;
      out.cut += entry.children_total ? 1 : 0;
      out.partial += entry.partial ? 1 : 0;
    }
    out.entries.push_back(std::move(entry));
  }
  return out;
}

}  // namespace tw::app::ai_features
