/*
 * Decides from a command's name which of its arguments are paths, and refuses the call when one of
 * them is not acceptable. A sorted table maps the command to selectors, the selectors pull texts
 * out of the JSON arguments, and each text is tested as an input, a file output or a folder
 * output. Wrapping a row puts that test before the row's own first step, so a refused call has no
 * effect yet. The remaining functions serve commands that are already running: they find the data
 * folder, write undo records and send log lines, and do nothing when the call's context lacks what
 * they need.
 */
#include "app/editor/frame.h"

#include <algorithm>
#include <utility>

#include "app/cmds/panel_guard.h"
#include "app/gate/gate.h"
#include "app/state/app_state.h"
#include "app/state/managed.h"
#include "core/fs/place.h"
#include "core/oplog/oplog.h"
#include "platform/fs.h"

namespace tw::app::editor {

namespace {

using Args = std::vector<std::string_view>;

// What every editor command names as files. Outputs are never inputs of the same call.
// The page-images folder and the Markdown save check their own outputs (they trim them first and
// refuse with their own texts).
const std::vector<PathArgs>& path_table() {
  // Built on first use and unchanged afterwards, so pointers to its rows stay valid for the life
  // of the program. The columns are command, inputs, file outputs and folder outputs. A path that
  // gets written counts as an output even when its key is `path`, as for `ed_save`.
  static const std::vector<PathArgs> table = [] {
    std::vector<PathArgs> t = {
        {"checked_open", {"path"}, {}, {}},
        {"hdr_preview", {"path"}, {}, {}},
        {"hdr_probe", {"path"}, {}, {}},
        {"reveal_path", {"path"}, {}, {}},
        {"video_audio_chunk", {"path"}, {}, {}},
        {"video_audio_sources", {"path"}, {}, {}},
        {"video_subtitle_load", {"path"}, {}, {}},
        {"video_subtitle_prepare", {"path"}, {}, {}},
        {"video_subtitle_sources", {"path"}, {}, {}},
        {"video_subtitle_export", {}, {"out"}, {}},
        {"pdf_assemble", {"sources.*.path"}, {"out"}, {}},
        {"pdf_images", {"images.*"}, {"out"}, {}},
        {"pdf_info", {"path"}, {}, {}},
        {"pdf_merge", {"sources.*.path"}, {"out"}, {}},
        {"pdf_split", {"source.path"}, {}, {"dir"}},
        {"audio_export", {"src"}, {"out"}, {}},
        {"audio_meta", {"path"}, {}, {}},
        {"audio_wave", {"path"}, {}, {}},
        {"bin_find", {"path"}, {}, {}},
        {"bin_info", {"path"}, {}, {}},
        {"bin_read", {"path"}, {}, {}},
        {"bin_write", {}, {"path"}, {}},
        {"ed_ai_explain", {"left", "right"}, {}, {}},
        {"ed_ai_explain_preview", {"left", "right"}, {}, {}},
        {"ed_diff_binary", {"left", "right"}, {}, {}},
        {"ed_diff_text", {"left", "right"}, {}, {}},
        {"ed_open", {"path"}, {}, {}},
        {"ed_save", {}, {"path"}, {}},
        {"img_detect", {"src"}, {}, {}},
        {"img_edit_preview", {"src"}, {}, {}},
        {"img_exif", {"path"}, {}, {}},
        {"img_export", {"src"}, {"out"}, {}},
        {"img_info", {"path"}, {}, {}},
        {"office_deck", {"path"}, {}, {}},
        {"office_deck_save", {"path"}, {"out"}, {}},
        {"office_deck_slide", {"path"}, {}, {}},
        {"office_sheet_grid", {"path"}, {}, {}},
        {"office_sheet_save", {"path"}, {"out"}, {}},
        {"office_word", {"path"}, {}, {}},
        {"office_word_save", {"path"}, {"out"}, {}},
        {"video_audio_export", {"src"}, {"out"}, {}},
        {"video_export", {"src"}, {"out"}, {}},
        {"video_info", {"path"}, {}, {}},
    };
    // The PDF tools over one source document and one output.
    for (std::string_view name : {"pdf_number", "pdf_optimize", "pdf_overlay", "pdf_protect",
                                  "pdf_set_info", "pdf_stamp", "pdf_unlock"})
      t.push_back({name, {"source.path"}, {"out"}, {}});
    // The lookup is a binary search, and the rows pushed above are out of name order, so the sort
    // must come after the last insertion.
    std::sort(t.begin(), t.end(),
              [](const PathArgs& a, const PathArgs& b) { return a.command < b.command; });
    return t;
  }();
  return table;
}

// Applies `check` to each text the selector finds and stops at the first refusal. With optional
// set, an absent argument yields no text and passes.
Result<void> check_selected(const json& args, std::string_view selector,
                            const std::function<Result<void>(std::string_view)>& check) {
  std::vector<std::string_view> found;
  TW_TRY(gate::gate_collect_paths(args, selector, /*optional=*/true, found));
  for (auto text : found) TW_TRY(check(text));
  return {};
}

// A file of this machine the back end can act on: no server, no archive member, and an absolute
// path, so nothing resolves against the working folder.
Result<void> local_input(std::string_view text) {
  // Asked before the general test so that a server location gets the text explaining it. What
  // remains, such as the relative `a.txt` or a member inside an archive, gets the gate's plain
  // refusal.
  if (is_remote_path_text(text)) return fail(std::string(kRemoteLocationText));
  if (!fs::Place::parse(text).is_local()) return fail(std::string(gate::kRefusedText));
  return {};
}

}  // namespace

std::optional<std::string> written_place(const std::string& path) {
  std::string at = path;
  // Follows the final link by hand because its target may not exist yet, which a full resolve
  // could not handle. The walk ends at the first place that is missing or is not a link, and the
  // bound ends it for links that point at each other.
  for (int hops = 0; hops < 40; ++hops) {
    auto st = platform::stat_path(at, /*follow_links=*/false);
    if (!st || !st->is_symlink()) break;
    auto link = platform::read_link(at);
    if (!link) return std::nullopt;
    if (link->starts_with('/')) {
      at = *link;
    } else {
      // A relative link counts from the folder holding it: `/c/link` pointing to `d/s.json`
      // becomes `/c/d/s.json`. Without a slash, npos + 1 is 0 and the prefix is empty.
      const auto slash = at.rfind('/');
      at = at.substr(0, slash + 1) + *link;
    }
  }
  // Links in the folders above still have to be resolved. The last name is left alone, since the
  // loop has dealt with it and it may not exist.
  auto resolved = platform::resolve_path(at, /*follow_last=*/false);
  if (!resolved) return std::nullopt;
  return *resolved;
}

bool is_remote_path_text(std::string_view text) { return fs::Place::parse(text).on_server(); }

Result<std::string> require_local_path_text(std::string_view text) {
  if (is_remote_path_text(text)) return fail(std::string(kRemoteLocationText));
  return fs::Place::parse(text).normal;
}

Result<std::vector<std::string>> require_local_path_texts(std::span<const std::string> texts) {
  std::vector<std::string> out;
  out.reserve(texts.size());
  for (const auto& text : texts) out.push_back(TW_TRY(require_local_path_text(text)));
  return out;
}

Result<std::string> check_output_path(std::string_view text, OutputKind kind) {
  if (is_remote_path_text(text)) return fail(std::string(kRemoteLocationText));
  std::string normal = fs::Place::parse(text).normal;
  // A file output is written where a final link leads, so that place counts too.
  bool refused = kind == OutputKind::File ? overlaps_settings_folder(normal)
                                          : refuse_inside_local_settings_folder(normal).has_value();
  // Catches a harmless-looking name, such as a link beside the data folder that leads to its
  // settings.json. The caller still gets back the path as it was given, normalised, and not the
  // link's target.
  if (!refused && kind == OutputKind::File)
    if (auto target = written_place(normal)) refused = overlaps_settings_folder(*target);
  if (refused) return fail(std::string(kSettingsFolderText));
  return normal;
}

const PathArgs* editor_path_args(std::string_view command) {
  const auto& t = path_table();
  auto it = std::lower_bound(t.begin(), t.end(), command,
                             [](const PathArgs& a, std::string_view n) { return a.command < n; });
  // The search gives the first row not less than the name, so equality must be tested too:
  // `ai_status` has no row and lands on `audio_export`.
  return it != t.end() && it->command == command ? &*it : nullptr;
}

Result<void> guard_path_args(std::string_view command, const json& args) {
  const PathArgs* spec = editor_path_args(command);
  if (!spec) return {};
  // Inputs go before outputs, so when both are bad the caller sees the refusal of the input.
  for (auto selector : spec->inputs) TW_TRY(check_selected(args, selector, local_input));
  for (auto [selectors, kind] : {std::pair{&spec->file_outputs, OutputKind::File},
                                 std::pair{&spec->folder_outputs, OutputKind::Folder}})
    for (auto selector : *selectors)
      TW_TRY(check_selected(args, selector, [kind](std::string_view t) -> Result<void> {
        // An output must first pass the same test as an input, which refuses a relative one before
        // the settings folders are considered.
        TW_TRY(local_input(t));
        auto checked = check_output_path(t, kind);
        // Only the error is passed on. The normalised text is dropped, so a command that needs it
        // calls check_output_path again.
        if (!checked) return std::unexpected(std::move(checked.error()));
        return {};
      }));
  return {};
}

// Chooses where to put the guard by the kind of row: a job's first step is its check, any other
// row's is begin. Commands without path arguments come back unchanged.
CommandRow guarded_row(CommandRow row) {
  if (!editor_path_args(row.name)) return row;
  auto guard = [name = row.name](const Call& call) -> Result<void> {
    // A payload of raw bytes offers no JSON arguments for the selectors to read, so a command that
    // names files refuses it outright.
    if (call.bytes_payload) return fail(std::string(gate::kRefusedText));
    return guard_path_args(name, call.body);
  };
  if (row.kind == HandlerKind::Job) {
    if (row.check)
      row.check = [guard, check = std::move(row.check)](Call& call) -> Result<JobWork> {
        TW_TRY(guard(call));
        return check(call);
      };
    return row;
  }
  row.begin = [guard, begin = std::move(row.begin)](Call& call) -> Result<void> {
    TW_TRY(guard(call));
    // A row may have no begin step of its own. The guard then stands alone as that step, and
    // calling the empty function would throw.
    return begin ? begin(call) : Result<void>{};
  };
  return row;
}

std::optional<std::string> data_dir_of(const Call& call) {
  if (!call.context) return std::nullopt;
  auto state = call.context->states.get<AppState>();
  if (!state || (*state)->data_dir.empty()) return std::nullopt;
  return (*state)->data_dir;
}

void journal_exported_files(const Call& call, std::span<const std::string> created) {
  const auto data_dir = data_dir_of(call);
  // A data folder is found only through a context, so past this return the context is known to
  // exist.
  if (!data_dir) return;
  auto log = call.context->states.get<oplog::OperationLog>();
  output::journal_created_files(*data_dir, output::kExportedFileLabel, created,
                                log ? log->get() : nullptr);
}

void note_operation(const Call& call, std::string_view tag, bool destructive, bool ok) {
  if (!call.context) return;
  auto log = call.context->states.get<oplog::OperationLog>();
  if (!log) return;
  (*log)->send(tag, ok ? oplog::Outcome::Ok : oplog::Outcome::Failed, destructive);
}

}  // namespace tw::app::editor
