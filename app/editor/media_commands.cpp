/*
 * Turns the JSON arguments of the media commands into typed values and runs them against the media
 * libraries. The readers at the top check shape before a handler touches a file, so a malformed
 * request fails with a text about its argument. The exports share one road: check both paths,
 * confirm the save target, write to a temporary output, then commit that onto the requested path.
 * A video export also registers its job id in a mutex-guarded map shared across threads, which is
 * how a cancel arriving on another call reaches it. The entry has to exist before the transcode
 * starts and goes away when the work ends.
 */
#include "app/editor/media_commands.h"

#include <fmt/format.h>

#include <cmath>
#include <map>
#include <mutex>

#include "app/editor/frame.h"
#include "app/editor/pdf_commands.h"
#include "base/cancel.h"
#include "contract/media_commands.h"
#include "core/kinds/gate.h"
#include "core/media/audio/decode.h"
#include "core/output/placement.h"
#include "core/tmpdir/tmpdir.h"

namespace tw::app {

namespace {

constexpr std::string_view kPairText = "a tuple of size 2";

// Reads one [start, end] pair, giving the type error first and the length error second. For
// example [0,1,2] is an array, so it passes the first test and fails with "invalid length 3,
// expected a tuple of size 2".
Result<std::pair<double, double>> read_range(const json& v) {
  if (!v.is_array()) return fail(invalid_type(v, kPairText));
  if (v.size() != 2)
    return fail(fmt::format("invalid length {}, expected {}", v.size(), kPairText));
  const double start = TW_TRY(ArgValue<double>::read(v[0]));
  const double end = TW_TRY(ArgValue<double>::read(v[1]));
  return std::pair{start, end};
}

Result<std::vector<std::pair<double, double>>> read_ranges(const json& v) {
  if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
  std::vector<std::pair<double, double>> out;
  out.reserve(v.size());
  // The first bad pair ends the read with its own error, so a caller gets either the whole list or
  // none of it. An empty array gives an empty list.
  for (const json& item : v) out.push_back(TW_TRY(read_range(item)));
  return out;
}

// The ten tags of an export request: each may be left out (it is then empty).
Result<media::Tags> read_tags(const json& v) {
  auto r = TW_TRY(RecordReader::open(v, "struct AudioTags"));
  media::Tags t;
  // The targets point into the local t, so the table may be used only while t is alive here. A key
  // that is missing leaves its string empty.
  const std::pair<std::string_view, std::string*> fields[] = {
      {"title", &t.title},     {"artist", &t.artist},
      {"album", &t.album},     {"albumArtist", &t.album_artist},
      {"genre", &t.genre},     {"year", &t.year},
      {"track", &t.track},     {"disc", &t.disc},
      {"comment", &t.comment}, {"lyrics", &t.lyrics}};
  for (const auto& [key, target] : fields)
    if (auto value = TW_TRY(r.optional_field<std::string>(key))) *target = std::move(*value);
  return t;
}

// Reads the object form of a spec. Ranges and tags that are missing or null keep the defaults of
// AudioExportSpec, so an empty object gives no ranges, empty tags, the kept cover and 192 kbps.
Result<editor::AudioExportSpec> read_spec_object(const json& v) {
  auto r = TW_TRY(RecordReader::open(v, "struct AudioExportSpec"));
  editor::AudioExportSpec spec;
  if (auto it = v.find("ranges"); it != v.end() && !it->is_null())
    spec.ranges = TW_TRY(read_ranges(*it));
  if (auto it = v.find("tags"); it != v.end() && !it->is_null()) spec.tags = TW_TRY(read_tags(*it));
  if (auto cover = TW_TRY(r.optional_field<media::CoverEdit>("cover")))
    spec.cover = std::move(*cover);
  if (auto kbps = TW_TRY(r.optional_field<std::uint32_t>("kbps"))) spec.kbps = *kbps;
  return spec;
}

// Reads the array form, where position stands for the key: ranges, tags, cover, kbps. A short
// array is accepted and the missing tail keeps its defaults, so three elements leave kbps at 192,
// while five are refused. A null element also keeps its default. The order must stay in step with
// the object form and with the count in the error text.
Result<editor::AudioExportSpec> read_spec_array(const json& v) {
  if (v.size() > 4)
    return fail(fmt::format("invalid length {}, expected struct AudioExportSpec with 4 elements",
                            v.size()));
  editor::AudioExportSpec spec;
  if (v.size() > 0 && !v[0].is_null()) spec.ranges = TW_TRY(read_ranges(v[0]));
  if (v.size() > 1 && !v[1].is_null()) spec.tags = TW_TRY(read_tags(v[1]));
  if (v.size() > 2 && !v[2].is_null()) spec.cover = TW_TRY(ArgValue<media::CoverEdit>::read(v[2]));
  if (v.size() > 3 && !v[3].is_null()) spec.kbps = TW_TRY(ArgValue<std::uint32_t>::read(v[3]));
  return spec;
}

// The position of a name is cast straight to ExportFormat, so this list must keep the order of
// that enum: "wav" at index 3 becomes ExportFormat::Wav. The same list also feeds the error text
// for an unknown name.
constexpr std::string_view kFormatNames[] = {"same", "mp3", "m4a", "wav"};

}  // namespace

Result<editor::MediaRanges> ArgValue<editor::MediaRanges>::read(const json& v) {
  return editor::MediaRanges{TW_TRY(read_ranges(v))};
}

Result<editor::AudioExportSpec> ArgValue<editor::AudioExportSpec>::read(const json& v) {
  // Anything that is not an array goes to the object reader, which reports a wrong type through
  // RecordReader::open.
  if (v.is_array()) return read_spec_array(v);
  return read_spec_object(v);
}

Result<editor::AudioOutputFormat> ArgValue<editor::AudioOutputFormat>::read(const json& v) {
  // A variant is its name, or an object of its name alone holding null.
  const bool named_object = v.is_object() && v.size() == 1 && v.begin()->is_null();
  if (!named_object && !v.is_string()) return fail(invalid_type(v, "enum AudioOutputFormat"));
  // The name refers to text inside v and is not copied, which holds because v outlives this call.
  const std::string& name = named_object ? v.begin().key() : v.get_ref<const std::string&>();
  for (std::size_t i = 0; i < std::size(kFormatNames); ++i)
    if (name == kFormatNames[i]) return editor::AudioOutputFormat{media::audio::ExportFormat(i)};
  return fail(detail::unknown_variant_text(kFormatNames));
}

Result<media::video::VideoCrop> ArgValue<media::video::VideoCrop>::read(const json& v) {
  media::video::VideoCrop crop;
  // Array positions and object keys both write through this table, so its order must match the
  // keys below. Unlike the audio spec, a crop has no defaults: four elements or four keys are
  // required. Only the shape is settled here; a width of 17 reads well and is refused later by the
  // export itself.
  std::uint32_t* members[] = {&crop.x, &crop.y, &crop.w, &crop.h};
  if (v.is_array()) {
    if (v.size() != 4) return fail(detail::invalid_length(v.size(), "VideoCrop", 4));
    for (std::size_t i = 0; i < 4; ++i) *members[i] = TW_TRY(ArgValue<std::uint32_t>::read(v[i]));
    return crop;
  }
  auto r = TW_TRY(RecordReader::open(v, "struct VideoCrop"));
  const std::string_view keys[] = {"x", "y", "w", "h"};
  for (std::size_t i = 0; i < 4; ++i) *members[i] = TW_TRY(r.field<std::uint32_t>(keys[i]));
  return crop;
}

}  // namespace tw::app

namespace tw::app::editor {

namespace {

using media::audio::ExportFormat;

// The running video exports by the page's job id, each with the flag its cancel raises.
struct VideoExportJobs {
  std::mutex mu;
  // The transparent comparator lets a cancel look up its id as a string_view without building a
  // string.
  std::map<std::string, CancelSource, std::less<>> running;
};

// One registry serves the whole process; it is built on first use, which the language makes safe
// when several threads arrive together.
VideoExportJobs& video_export_jobs() {
  static VideoExportJobs jobs;
  return jobs;
}

// Removes a job's entry when its export's work has ended, however it ended.
struct JobEntry {
  std::string id;
  ~JobEntry() {
    auto& jobs = video_export_jobs();
    std::lock_guard lock(jobs.mu);
    jobs.running.erase(id);
  }
};

std::vector<media::audio::TimeRange> time_ranges(const std::vector<std::pair<double, double>>& in) {
  return {in.begin(), in.end()};
}

// A refusal of the gate keeps the kind's text; the file is kept open by the caller.
Result<kinds::CheckedFile> open_video(const std::string& path) {
  return kinds::check_open_format(path, {kinds::ContentKind::Video});
}

MediaExportResult exported(const media::audio::CommittedOutput& done) {
  return MediaExportResult{done.path, done.bytes};
}

Result<media::AudioMeta> audio_meta(Call&, const cmd::AudioMeta::Args& args) {
  const std::string path = TW_TRY(require_local_path_text(args.path));
  // The reader is handed a fresh path in the temporary directory for the cover.
  const std::string cover_folder = TW_TRY(tmpdir::temp_dir_next_path_global());
  return media::read_audio_meta(path, cover_folder);
}

Result<std::vector<std::uint8_t>> audio_wave(Call&, const cmd::AudioWave::Args& args) {
  const std::string path = TW_TRY(require_local_path_text(args.path));
  auto checked = TW_TRY(
      kinds::check_open_format(path, {kinds::ContentKind::Audio, kinds::ContentKind::Video}));
  // The checked open file is moved on instead of being opened again by path, so the peaks come
  // from the very file whose kind was checked. A video is accepted here too, for the waveform of
  // its sound.
  return media::audio::audio_wave_peaks(std::move(checked.file));
}

Result<VideoInfo> video_info(Call&, const cmd::VideoInfo::Args& args) {
  const std::string path = TW_TRY(require_local_path_text(args.path));
  auto checked = TW_TRY(open_video(path));
  const std::uint64_t size = checked.size;
  const auto clip = TW_TRY(media::video::video_clip_info(std::move(checked.file)));
  VideoInfo info;
  // JSON has no way to write infinity or NaN, so such a duration leaves the field at its default.
  if (std::isfinite(clip.duration)) info.duration = clip.duration;
  info.width = clip.width;
  info.height = clip.height;
  info.size = size;
  return info;
}

Result<MediaExportResult> audio_export(Call& call, const cmd::AudioExport::Args& args) {
  // A key given twice in the request, such as two kbps values in the spec, is refused here before
  // any path is looked at, because the parsed object could show only one of them.
  if (call.repeated_key)
    return fail(
        fmt::format("invalid args `spec` for command `{}`: {}", call.command, *call.repeated_key));
  const std::string src = TW_TRY(require_local_path_text(args.src));
  const std::string out = TW_TRY(check_output_path(args.out));
  const output::ReplaceArg consent = args.replace.value_or(output::ReplaceArg::absent());
  const ExportFormat format = args.format.format;
  return write_one_output(
      call, kAudioExportTag, out, consent, args.backup, output::BackupRule::Media,
      [&]() -> Result<MediaExportResult> {
        // The target is confirmed before any encoding, so a question about replacing comes up
        // without a wait. The result is passed on to the commit below.
        const auto target = TW_TRY(output::confirm_save_target(out, consent));
        const auto temp =
            TW_TRY(output::temp_output_in(out, media::audio::audio_output_ext(format, src)));
        media::audio::ExportSpec spec;
        spec.ranges = time_ranges(args.spec.ranges);
        spec.kbps = args.spec.kbps;
        TW_TRY(media::audio::export_audio(src, spec, format, temp.output()));
        // Tags and cover go into the temporary output before the commit, so the requested path
        // does not receive an untagged file.
        TW_TRY(media::write_media_tags(temp.output(), args.spec.tags, args.spec.cover));
        return exported(TW_TRY(media::audio::commit_output(temp.output(), out, target)));
      });
}

Result<MediaExportResult> video_audio_export(Call& call, const cmd::VideoAudioExport::Args& args) {
  const std::string src = TW_TRY(require_local_path_text(args.src));
  const std::string out = TW_TRY(check_output_path(args.out));
  const output::ReplaceArg consent = args.replace.value_or(output::ReplaceArg::absent());
  const ExportFormat format = args.format.format;
  return write_one_output(
      call, kVideoAudioExportTag, out, consent, args.backup, output::BackupRule::Media,
      [&]() -> Result<MediaExportResult> {
        // The source is checked first, so a file that is not a video is refused before any
        // question about the output.
        auto checked = TW_TRY(open_video(src));
        const auto target = TW_TRY(output::confirm_save_target(out, consent));
        const std::string ext = media::audio::audio_output_ext(format, src);
        const auto temp = TW_TRY(output::temp_output_in(out, ext));
        media::audio::DecodeFormat kind;
        // The extension decides the encoder, not the requested format. With "same" the extension
        // comes from the source: film.mp4 gives "mp4", matches no branch and ends in the error
        // text, though its sound may well be AAC.
        if (ext == "mp3")
          kind = media::audio::DecodeFormat::Mp3;
        else if (ext == "m4a")
          kind = media::audio::DecodeFormat::Aac;
        else if (ext == "wav")
          kind = media::audio::DecodeFormat::Wav;
        else
          return fail(fmt::format(fmt::runtime(media::audio::kNoExportFormatText), ext));
        TW_TRY(media::audio::decode_audio_mf(std::move(checked.file), temp.output(), kind,
                                             time_ranges(args.ranges.ranges), args.kbps));
        return exported(TW_TRY(media::audio::commit_output(temp.output(), out, target)));
      });
}

// Does the work of one registered job. It neither inserts nor removes the registry entry; both
// belong to video_export, which also owns the backup and the log line.
Result<MediaExportResult> run_video_export(Call& call, const cmd::VideoExport::Args& args,
                                           const std::string& src, const std::string& out,
                                           const output::ReplaceArg& consent,
                                           const CancelToken& cancel) {
  auto checked = TW_TRY(open_video(src));
  const auto target = TW_TRY(output::confirm_save_target(out, consent));
  const auto temp = TW_TRY(output::temp_output_in(out, "mp4"));
  shell::Host* host = &call.context->host;
  // The callback holds its own copy of the job id and a plain pointer to the host, so the host
  // must outlive the transcode. A percent that is not finite leaves the event's field at its
  // default.
  const media::video::Progress progress = [host, id = args.job_id](double percent) {
    VidProgress event;
    event.id = id;
    if (std::isfinite(percent)) event.percent = percent;
    emit_vid_progress(*host, event);
  };
  std::vector<media::video::TimeRange> ranges(args.ranges.ranges.begin(), args.ranges.ranges.end());
  // The source goes with the call: it is released once the transcode has ended.
  TW_TRY(media::video::video_trim_export(std::move(checked.file), temp.output(), ranges, args.crop,
                                         progress, cancel, 1.0));
  // A cancel that came after the last frame still discards the result.
  if (cancel.cancelled()) return fail(std::string(kCancelledText));
  return exported(TW_TRY(media::audio::commit_output(temp.output(), out, target)));
}

// Order matters here: backup, then job entry, then the export, then log and journal. The backup
// comes first, so each later failure passes through remove_output_on_error with it.
Result<MediaExportResult> video_export(Call& call, const cmd::VideoExport::Args& args) {
  const std::string src = TW_TRY(require_local_path_text(args.src));
  const std::string out = TW_TRY(check_output_path(args.out));
  const output::ReplaceArg consent = args.replace.value_or(output::ReplaceArg::absent());
  const bool replacing = consent.kind != output::ReplaceArg::Kind::Absent;
  const auto backup =
      TW_TRY(output::backup_before_replace(out, args.backup, replacing, output::BackupRule::Media));
  CancelToken cancel;
  {
    auto& jobs = video_export_jobs();
    std::lock_guard lock(jobs.mu);
    // Insertion and the test for a running twin are one step under the lock, so two calls with the
    // same id cannot both start. The token is taken under the same lock, and a cancel that arrives
    // before the transcode begins is still seen by it.
    auto [at, added] = jobs.running.try_emplace(args.job_id);
    if (!added) {
      // The export already running under this id goes on; a backup made for this call is of no
      // use.
      return output::remove_output_on_error(
          backup, Result<MediaExportResult>(fail(std::string(kVideoExportRunningText))));
    }
    cancel = at->second.token();
  }
  // The lambda bounds the life of the entry: the id is free again before the log and journal
  // steps, and also when the export leaves by an exception.
  Result<MediaExportResult> done = [&] {
    const JobEntry entry{args.job_id};
    return run_video_export(call, args, src, out, consent, cancel);
  }();
  note_operation(call, kVideoExportTag, replacing, done.has_value());
  // Only a new file is journalled; for a replaced one the way back is the backup.
  if (done && !replacing) {
    const std::string created[] = {done->path};
    journal_exported_files(call, created);
  }
  return output::remove_output_on_error(backup, std::move(done));
}

Result<std::nullptr_t> video_cancel(Call&, const cmd::VideoCancel::Args& args) {
  // Whether a job was found is not reported: a finished or unknown id also answers null.
  cancel_video_export(args.job_id);
  return nullptr;
}

}  // namespace

bool cancel_video_export(std::string_view job_id) {
  auto& jobs = video_export_jobs();
  std::lock_guard lock(jobs.mu);
  auto it = jobs.running.find(job_id);
  if (it == jobs.running.end()) return false;
  // This only raises the flag. The entry stays until the export has stopped, so the id remains
  // taken for that time.
  it->second.cancel();
  return true;
}

// Each row ties a command's argument type to its handler; the argument types are read through the
// ArgValue readers above.
std::vector<CommandRow> media_rows() {
  return {typed_row<cmd::AudioMeta>(audio_meta),
          typed_row<cmd::AudioWave>(audio_wave),
          typed_row<cmd::VideoInfo>(video_info),
          typed_row<cmd::AudioExport>(audio_export),
          typed_row<cmd::VideoExport>(video_export),
          typed_row<cmd::VideoAudioExport>(video_audio_export),
          typed_row<cmd::VideoCancel>(video_cancel)};
}

}  // namespace tw::app::editor
