/*
 * Lists, loads, prepares and exports subtitles for the video view. Load and prepare both turn a
 * source into cues, but a load holds the single load slot in ShellFlags and may read just a window
 * around the play position, while a preparation holds one of several job slots, can use OCR and
 * checks that the source did not change meanwhile. Export goes the other way: it checks the target
 * name and the consent, writes the cues as SRT, then logs the outcome and journals a new file.
 */
#include "app/media/video_subtitles.h"

#include <cmath>

#include "app/cmds/locations.h"
#include "app/cmds/panel_guard.h"
#include "app/media/subtitle_cues.h"
#include "app/state/app_state.h"
#include "app/state/managed.h"
#include "contract/video_subtitles.h"
#include "core/items/items.h"
#include "core/journal/record.h"
#include "core/media/subtitle/mkv_subtitles.h"
#include "core/media/subtitle/srt.h"
#include "core/ocr/launch/launch.h"
#include "core/oplog/oplog.h"
#include "core/output/placement.h"

namespace tw::app {

namespace {

using media::SubtitleCues;

Result<std::string> local_path(std::string_view text) {
  return local_path_of_text(text, items::kRemoteUnsupportedText);
}

Result<std::shared_ptr<ShellFlags>> shell_flags(const Call& call) {
  if (!call.context) return fail(std::string("no program state"));
  return call.context->states.get<ShellFlags>();
}

Result<SubtitleSources> video_subtitle_sources(Call&, const cmd::VideoSubtitleSources::Args& args) {
  const std::string path = TW_TRY(local_path(args.path));
  auto found = TW_TRY(media::list_subtitle_sources(path, args.sidecars));
  SubtitleSources out;
  for (auto& t : found.embedded)
    out.embedded.push_back({std::move(t.id), std::move(t.name), std::move(t.language),
                            std::move(t.codec), t.supported, t.forced});
  for (auto& s : found.sidecars)
    out.sidecars.push_back({std::move(s.path), std::move(s.name), s.bitmap, std::move(s.language)});
  // A failure to read the embedded tracks travels as data in the reply, so the sidecars are still
  // delivered beside it.
  out.embedded_error = std::move(found.embedded_error);
  return out;
}

// The window of a picture file around the play position: from 15 s before it to 150 s after.
media::SubtitleWindow sup_window(std::optional<double> position) {
  // Missing, infinite, NaN, zero and negative positions all count as 0. Position 10 gives 0 to 160
  // because the start is held at 0; 240 gives 225 to 390.
  const double p = position && std::isfinite(*position) && *position > 0 ? *position : 0;
  return {std::max(0.0, p - 15), p + 150};
}

Result<SubtitleCues> video_subtitle_load(Call& call, const cmd::VideoSubtitleLoad::Args& args) {
  const std::string path = TW_TRY(local_path(args.path));
  auto flags = TW_TRY(shell_flags(call));
  CancelSource source;
  // The token is taken before the source is moved into the shared flags, since the moved-from
  // source can no longer be relied on.
  const CancelToken cancel = source.token();
  flags->set_subtitle_load(args.request, std::move(source));
  // The lambda keeps every outcome, errors included, in cues, so the slot is cleared below whether
  // or not the read worked. A given track wins over the file's extension; without one, a .sup file
  // is read as pictures and other files as text.
  Result<SubtitleCues> cues = [&]() -> Result<SubtitleCues> {
    if (args.track)
      return media::load_mkv_subtitles(path, *args.track, args.track_position, nullptr, false,
                                       cancel);
    if (media::subtitle_kind_of_ext(path) == media::SubtitleFileKind::Sup)
      return media::load_sup_subtitles(path, sup_window(args.track_position), nullptr, cancel);
    return media::load_text_subtitles(path);
  }();
  // Clearing by request number leaves the slot alone if a newer load has taken it in the meantime.
  flags->clear_subtitle_load(args.request);
  return cues;
}

media::SubtitleCue cue_of(const ocr::SubtitleCue& c) {
  // Every kind other than "bitmap" is turned into a text cue.
  if (c.kind == "bitmap")
    return {c.start, c.end, media::BitmapCueBody{c.png, c.x, c.y, c.width, c.height}};
  return {c.start, c.end, media::TextCueBody{c.text}};
}

// A picture source read through the OCR worker: the worker's cues or its own refusal; every
// other outcome is the one failure text.
Result<SubtitleCues> recognised(const ocr::OcrRequest& request, const CancelToken& cancel) {
  auto reply = ocr::run_ocr_worker(request, cancel);
  if (!reply) return fail(std::string(kSubtitleOcrFailedText));
  // The worker's reply can hold other kinds of output; one that is not a subtitle track counts as
  // a failed recognition.
  const auto* track = std::get_if<ocr::SubtitleTrackOutput>(&*reply);
  if (!track) return fail(std::string(kSubtitleOcrFailedText));
  // This refusal is passed on word for word, so the user sees, for example, that the language is
  // not available.
  if (!track->cues) return fail(track->cues.error());
  SubtitleCues out;
  out.reserve(track->cues->size());
  for (const auto& c : *track->cues) out.push_back(cue_of(c));
  return out;
}

Result<SubtitleCues> prepared_cues(const std::string& path,
                                   const cmd::VideoSubtitlePrepare::Args& args,
                                   const CancelToken& cancel) {
  // The file's version is taken before and after the read. If the two differ, the cues may mix old
  // and new content and are dropped.
  const auto first = TW_TRY(journal::file_version_of_path(path));
  // Track and language pick the reader. Neither means a text file, a language alone means OCR of a
  // picture file, a track alone means the text of an embedded track, and both mean OCR of that
  // track.
  Result<SubtitleCues> cues = [&]() -> Result<SubtitleCues> {
    if (!args.track && !args.language) return media::load_text_subtitles(path);
    if (!args.track) return recognised(ocr::SubtitleFileRequest{path, *args.language}, cancel);
    if (!args.language)
      return media::load_mkv_subtitles(path, *args.track, std::nullopt, nullptr, true, cancel);
    return recognised(ocr::SubtitleTrackRequest{path, *args.track, *args.language}, cancel);
  }();
  // Checked ahead of the cues' own error, so a cancelled job reports the cancel and not the
  // failure that the cancel caused.
  if (cancel.cancelled()) return fail(cancelled_error());
  const auto second = TW_TRY(journal::file_version_of_path(path));
  if (first != second) return fail(std::string(kSubtitleSourceChangedText));
  return cues;
}

Result<SubtitleCues> video_subtitle_prepare(Call& call,
                                            const cmd::VideoSubtitlePrepare::Args& args) {
  const std::string path = TW_TRY(local_path(args.path));
  auto flags = TW_TRY(shell_flags(call));
  CancelSource source;
  const CancelToken cancel = source.token();
  // Refused when all places are taken, and also when the id is already running or too long; the
  // caller gets the same text for each.
  if (!flags->add_subtitle_preparation(args.job_id, std::move(source)))
    return fail(std::string(kTooManySubtitleJobsText));
  // The result is kept unopened: returning early on an error here would skip the removal below and
  // leave the place occupied.
  auto cues = prepared_cues(path, args, cancel);
  flags->remove_subtitle_preparation(args.job_id);
  return cues;
}

// The file name must end in ".srt" (any case) after at least one character.
bool srt_name(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // ".srt" itself has four characters and is refused, while "a.srt" has five and passes.
  return name.size() > 4 && name != ".." &&
         media::subtitle_kind_of_ext(name) == media::SubtitleFileKind::Srt;
}

// Without a data folder there is nowhere to keep a journal, and the export goes on without a
// record.
std::optional<std::string> data_dir_of(const Call& call) {
  if (!call.context) return std::nullopt;
  auto state = call.context->states.get<AppState>();
  if (!state || (*state)->data_dir.empty()) return std::nullopt;
  return (*state)->data_dir;
}

// The SRT text in a scratch file beside the destination, then put in its place.
Result<void> write_srt_file(const std::string& out, const output::ConfirmedTarget& confirmed,
                            const std::string& text) {
  output::TempOutput temp = TW_TRY(output::temp_output_in(out, "srt"));
  {
    // The inner block ends the file's life before the replace. Closing is checked too, as a write
    // error may show up only then.
    platform::File file = TW_TRY(platform::File::create_new(temp.output()));
    TW_TRY(file.write_all(text));
    TW_TRY(file.close());
  }
  return output::safe_replace_output(confirmed, temp.output(), out);
}

Result<std::nullptr_t> video_subtitle_export(Call& call,
                                             const cmd::VideoSubtitleExport::Args& args) {
  // The checks up to the file name return directly and leave no log line; from the consent check
  // on, every outcome is logged when a log is available.
  const fs::Place place = fs::Place::parse(vpath::trim_spaces(args.out));
  if (place.on_server()) return fail(std::string(items::kRemoteUnsupportedText));
  const std::string out = place.normal;
  if (auto refused = refuse_settings_folder(place)) return fail(std::string(*refused));
  if (!srt_name(out)) return fail(std::string(kSrtExtensionText));
  const bool replacing = args.replace.has_value();
  const output::ReplaceArg consent =
      replacing ? output::ReplaceArg::with_token(*args.replace) : output::ReplaceArg::absent();
  // The consent is checked before the backup: an unconfirmed version is never backed up.
  auto confirmed = output::confirm_save_target(out, consent);
  // Lives outside the lambda because the last step needs the backup's path after a failure, for
  // instance when the cues turn out to be invalid once the backup exists.
  std::optional<std::string> backup;
  Result<void> done = [&]() -> Result<void> {
    // A refused consent is opened only here, inside the lambda, so it becomes a failed outcome
    // that still reaches the log.
    const auto target = TW_TRY(std::move(confirmed));
    if (replacing)
      backup = TW_TRY(output::backup_before_replace(out, args.backup.value_or(false), true,
                                                    output::BackupRule::Media));
    // The text is built before the scratch file, so cues that cannot be written leave nothing
    // beside the destination.
    const std::string text = TW_TRY(media::write_srt(args.cues));
    return write_srt_file(out, target, text);
  }();
  auto log = call.context ? call.context->states.get<oplog::OperationLog>()
                          : Result<std::shared_ptr<oplog::OperationLog>>(fail(std::string()));
  if (log)
    (*log)->send(kSubtitleExportTag, done ? oplog::Outcome::Ok : oplog::Outcome::Failed, replacing);
  // Only a newly created file gets a journal record; a replaced one does not.
  if (done && !replacing)
    if (auto data_dir = data_dir_of(call)) {
      const std::string created[] = {out};
      output::journal_created_files(*data_dir, output::kExportedFileLabel, created,
                                    log ? log->get() : nullptr);
    }
  TW_TRY(output::remove_output_on_error(backup, std::move(done)));
  return nullptr;
}

}  // namespace

std::vector<CommandRow> video_subtitle_command_rows() {
  return {typed_row<cmd::VideoSubtitleSources>(video_subtitle_sources),
          typed_row<cmd::VideoSubtitleLoad>(video_subtitle_load),
          typed_row<cmd::VideoSubtitlePrepare>(video_subtitle_prepare),
          typed_row<cmd::VideoSubtitleExport>(video_subtitle_export)};
}

}  // namespace tw::app
