/*
 * Compares two folders, two files or two texts for the pages, and starts the editor program as a
 * compare window. A folder compare runs as a job: its check turns the arguments into a work
 * closure, the work walks both folders while reporting progress, and the rows found are then
 * folded into counts, a list of differences and a verdict on identity. The other commands answer
 * directly with the result of one compare. Paths on a server are refused before a compare or a
 * launch begins, and the byte compare shares its cancel state with the rest of the program through
 * the managed states.
 */
#include "app/cmds/compare_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "app/cmds/locations.h"
#include "app/cmds/open_edit.h"
#include "app/cmds/transfer_jobs.h"
#include "app/jobs/budget.h"
#include "app/state/app_state.h"
#include "app/state/managed.h"
#include "base/utf8.h"
#include "contract/compare_commands.h"
#include "core/compare/binary.h"
#include "core/compare/text_diff.h"
#include "core/vpath/vpath.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/terminals.h"

namespace tw::app {

namespace {

using compare::CompareVerdict;

// Both roots must be real folders: a link or a missing item is refused before anything is read.
bool is_plain_folder(const std::string& path) {
  // The path is looked at twice because neither look is enough: for a link to a folder the
  // followed one says folder, and only the unfollowed one shows the link.
  const auto followed = platform::stat_path(path, true);
  const auto own = platform::stat_path(path, false);
  return followed && own && followed->is_dir() && !own->is_symlink();
}

// Decides only what the arguments alone can tell. Whether the roots are folders is tested in the
// work itself, so that failure arrives as the job's result.
Result<JobWork> folder_compare_check(Call& call, const cmd::RunFolderCompare::Args& args) {
  const auto& left = args.left;
  const auto& right = args.right;
  const auto by_content = args.by_content;
  auto exclude = args.exclude;
  TW_TRY(job_env(call));
  // A server path still yields a job, one that ends with this text as its error, not a refused
  // command.
  if (left.on_server() || right.on_server())
    return failing_work(std::string(kFolderCompareRemoteText), false);
  // The work runs after this call has returned, so it owns copies of the paths and masks.
  // `mutable` lets it move the masks out, which makes the closure good for one run only.
  return JobWork([l = left.normal, r = right.normal, by_content,
                  exclude = std::move(exclude)](JobContext& ctx) mutable {
    return folder_compare_work(ctx, l, r, by_content, std::move(exclude));
  });
}

// Both paths local, or the remote-location refusal: the normalised texts of two typed paths.
Result<std::pair<std::string, std::string>> local_pair(const TypedPlace& left,
                                                       const TypedPlace& right) {
  // The left path is tested first, but both get the same text, so the answer does not tell which
  // one was refused.
  for (const auto* p : {&left, &right})
    if (p->place.on_server()) return fail(std::string(kRemoteRefusalText));
  return std::pair{left.place.normal, right.place.normal};
}

// A file that turns out to be binary is not a failure here: the outcome then has the type "binary"
// with a reason in place of rows.
Result<TextCompare> ed_diff_text(Call&, const cmd::EdDiffText::Args& args) {
  const auto [l, r] = TW_TRY(local_pair(args.left, args.right));
  auto outcome = TW_TRY(compare::load_text_for_diff(l, r, {args.ignore_case, args.ignore_space}));
  return TextCompare{std::move(outcome)};
}

// Only regular files are compared byte by byte: a device or a pipe has no end to read to, and a
// folder has no bytes. What cannot be looked at is left to the compare, which reports it.
Result<void> refuse_non_regular(const std::string& path) {
  // Links are followed, so a link to a regular file passes and a link to a device is refused.
  const auto st = platform::stat_path(path, true);
  if (st && !st->is_regular()) return fail(fmt::format(kCompareNotRegularText, path));
  return {};
}

Result<compare::BinaryCompareResult> ed_diff_binary(Call& call,
                                                   const cmd::EdDiffBinary::Args& args) {
  const auto [l, r] = TW_TRY(local_pair(args.left, args.right));
  // Both refusals come before the cancel token is taken, so a refused request never starts a new
  // binary compare in the shared flags.
  TW_TRY(refuse_non_regular(l));
  TW_TRY(refuse_non_regular(r));
  auto flags = TW_TRY(call.context->states.get<ShellFlags>());
  auto windows = TW_TRY(call.context->states.get<WindowTokens>());
  // Stopped by `ed_diff_cancel`, or when the window that asked is gone.
  const CancelSource stop({flags->start_binary_diff(), windows->token(call.window)});
  return compare::compare_files_binary(l, r, stop.token());
}

// The folder of the editor program: the one a test build registered, else the program's own.
std::string compare_editor_folder(const Call& call) {
  // An empty result is not an error yet: launch_compare_window turns it into the missing-editor
  // text, after it has checked the paths.
  if (call.context)
    if (auto given = call.context->states.get<EditorFolder>()) return (*given)->folder;
  return platform::own_program_folder().value_or(std::string());
}

Result<std::nullptr_t> compare_files(Call& call, const cmd::CompareFiles::Args& args) {
  TW_TRY(launch_compare_window(args.left, args.right, args.theme, compare_editor_folder(call)));
  return nullptr;
}

// The texts go out as JSON, which must be valid UTF-8, hence the lossy conversion of each segment.
std::vector<OcrDiffSegment> ocr_side(const std::vector<compare::OcrSegment>& segments) {
  std::vector<OcrDiffSegment> out;
  out.reserve(segments.size());
  for (const auto& s : segments) out.push_back({utf8_lossy(s.text), s.changed});
  return out;
}

Result<OcrTextCompare> ocr_text_diff(Call&, const cmd::OcrTextDiff::Args& args) {
  const auto diff = compare::diff_ocr_text(args.before, args.after);
  OcrTextCompare out;
  out.sides = {ocr_side(diff.before), ocr_side(diff.after)};
  // Line ranges count from zero: "ab\ncd" against "ab\nxd" gives start 1 and count 1 on both
  // sides.
  for (const auto& l : diff.lines)
    out.lines.push_back({l.before_start, l.before_count, l.after_start, l.after_count});
  return out;
}

}  // namespace

namespace {

// How many keys each verdict had, same ones also by how many a content compare proved.
struct CompareCounts {
  // Indexed by the verdict's numeric value, so each value must stay below 7. A new verdict needs a
  // larger array and its own row in record_fields.
  std::uint64_t by_verdict[7] = {};
  std::uint64_t same_verified = 0;
};

// The pointer only selects the overload by type and is never read. The verdict counts are computed
// fields because a member pointer cannot name a single array element; the lambda keeps its verdict
// by value since it is called later.
inline auto record_fields(const CompareCounts*) {
  using C = CompareCounts;
  const auto count = [](std::string_view key, CompareVerdict v) {
    return computed<C>(key, [v](const C& c) { return c.by_verdict[static_cast<int>(v)]; });
  };
  return record<C>(
      "CompareCounts", count("same", CompareVerdict::Same),
      field("sameVerified", &C::same_verified), count("different", CompareVerdict::Different),
      count("leftNewer", CompareVerdict::LeftNewer),
      count("rightNewer", CompareVerdict::RightNewer), count("onlyLeft", CompareVerdict::OnlyLeft),
      count("onlyRight", CompareVerdict::OnlyRight),
      count("incomplete", CompareVerdict::Incomplete));
}

// The order of the first six members matters: folder_compare_data fills them by position. The
// others keep their defaults until the rows have been counted.
struct FolderCompareData {
  std::string left, right;
  bool by_content = false, complete = false, cancelled = false;
  std::vector<std::string> issues;
  bool identical = false;
  CompareCounts counts;
  json items;  // the rows that are not the same, as the row record writes them
};

inline auto record_fields(const FolderCompareData*) {
  using D = FolderCompareData;
  return record<D>("FolderCompareData", field("left", &D::left), field("right", &D::right),
                   field("byContent", &D::by_content), field("complete", &D::complete),
                   field("cancelled", &D::cancelled), field("issues", &D::issues),
                   field("identical", &D::identical), field("counts", &D::counts),
                   field("items", &D::items));
}

}  // namespace

json folder_compare_data(const std::string& left, const std::string& right, bool by_content,
                         const compare::FolderCompareResult& result) {
  FolderCompareData data{left, right, by_content, result.complete, result.cancelled, result.issues};
  // Without this a compare that found no differences would write null instead of an empty list.
  data.items = json::array();
  for (const auto& row : result.rows) {
    // Counted before same rows are skipped, so the counts cover all rows while the items hold only
    // the differences.
    ++data.counts.by_verdict[static_cast<int>(row.verdict)];
    if (row.verdict == CompareVerdict::Same) {
      if (row.verified) ++data.counts.same_verified;
      continue;
    }
    data.items.push_back(json::parse(to_json_text(compare::compare_row_json(row))));
  }
  // Two same rows of which one is verified give 2 against 1, so not identical; with both verified
  // and no further row, 2, 2 and 2 agree. Two empty folders give 0 throughout and count as
  // identical if the compare was complete and had no issues.
  const auto same = data.counts.by_verdict[static_cast<int>(CompareVerdict::Same)];
  const bool all_proven = same == data.counts.same_verified && same == result.rows.size();
  data.identical = result.complete && result.issues.empty() && all_proven;
  return record_json<json>(data);
}

// A cancelled compare is not a failure: it still returns data, with `cancelled` set and whatever
// rows the result holds.
Result<json> folder_compare_work(JobContext& ctx, const std::string& left, const std::string& right,
                                 bool by_content, std::vector<std::string> exclude) {
  if (!is_plain_folder(left) || !is_plain_folder(right))
    return fail(std::string(kFolderCompareNotFoldersText));
  compare::CompareOptions options;
  options.exclude = std::move(exclude);
  options.tolerance_ms = 2000;
  options.by_content = by_content;
  // Pairs are read a few at a time where the disk serves parallel reads well.
  options.content_workers =
      static_cast<unsigned>(std::min<std::size_t>(4, device_worker_budget(left)));
  // Progress at most every 100 ms, and always for the last path.
  using Clock = std::chrono::steady_clock;
  // Starting the clock here means a compare that ends within 100 ms reports only its last path.
  auto last = Clock::now();
  const auto result = compare::compare_folders(
      left, right, options, ctx.token(),
      [&](std::uint64_t done, std::uint64_t total, std::string_view current) {
        const auto now = Clock::now();
        // With 2 of 9 done 30 ms after the last report the call is dropped; 9 of 9 passes at any
        // time. A dropped call leaves `last` alone, so frequent calls cannot hold back the next
        // report.
        if (done != total && now - last < std::chrono::milliseconds(100)) return;
        last = now;
        JobProgress p;
        p.files_done = done;
        p.files_total = total;
        p.current = std::string(current);
        ctx.report(p);
      });
  return folder_compare_data(left, right, by_content, result);
}

Result<std::vector<std::string>> compare_window_args(std::string_view left, std::string_view right,
                                                     std::optional<std::string_view> theme) {
  std::vector<std::string> out{"--compare"};
  for (const auto text : {left, right}) {
    // Trimmed before parsing, so spaces around a typed path do not end up in it or hide a server
    // address.
    const auto place = fs::Place::parse(vpath::trim_spaces(text));
    if (place.on_server()) return fail(std::string(kRemoteRefusalText));
    out.push_back(place.normal);
  }
  static constexpr std::string_view kThemes[] = {"dark", "light", "moranti", "nc", "silver"};
  // The match is exact, so "Dark" is dropped without an error and the window starts without a
  // theme argument.
  if (theme && std::find(std::begin(kThemes), std::end(kThemes), *theme) != std::end(kThemes))
    out.push_back("--theme=" + std::string(*theme));
  return out;
}

Result<void> launch_compare_window(std::string_view left, std::string_view right,
                                   std::optional<std::string_view> theme,
                                   const std::string& program_folder) {
  // The paths are checked before the editor is looked for, so a server path gets its own refusal
  // even where the editor is missing.
  auto args = TW_TRY(compare_window_args(left, right, theme));
  if (program_folder.empty()) return fail(std::string(kCompareEditorMissingText));
  const std::string editor = program_folder + "/" + std::string(kBuiltinEditorName);
  // A folder of the editor's name is refused like a missing file, while a link to the program is
  // accepted.
  const auto st = platform::stat_path(editor, true);
  if (!st || !st->is_regular()) return fail(std::string(kCompareEditorMissingText));
  TW_TRY(platform::start_program(editor, args));
  return {};
}

// Only the folder compare is a job row, with a check that returns work to run; the other handlers
// return the answer itself.
std::vector<CommandRow> compare_command_rows() {
  return {typed_job_row<cmd::RunFolderCompare>("compare", folder_compare_check),
          typed_row<cmd::CompareFiles>(compare_files),
          typed_row<cmd::EdDiffText>(ed_diff_text),
          typed_row<cmd::EdDiffBinary>(ed_diff_binary),
          typed_row<cmd::OcrTextDiff>(ocr_text_diff)};
}

}  // namespace tw::app
