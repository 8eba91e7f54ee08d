/*
 * Lists a video's audio tracks and decodes 16-second stretches of them by running ffprobe and
 * ffmpeg and checking what they print. Both entry points take the same path: the gate's MIME type
 * picks the input format, the tool is looked up, the path is checked, an argument vector is built,
 * and the run's exit code and output size are tested before the output is used. Listing then
 * parses the JSON report, while decoding hands the samples over as they are. No state is kept
 * between calls, so the tools are looked up and the file is checked again each time.
 */
#include "core/media/probe/probe.h"

#include <array>
#include <charconv>

#include "base/json.h"
#include "base/utf8.h"
#include "core/kinds/gate.h"

namespace tw::media {

namespace {

Error bad_report() { return Error{std::string(kAudioTracksUnreadableText)}; }

// A record's fields by name from an object, or by position from an array (the reader's
// alternative form). Absent and null fields stay null; an array longer than the record refuses.
template <std::size_t N>
Result<std::array<const json*, N>> record_fields(const json& value,
                                                 const std::array<std::string_view, N>& names) {
  // Value-initialised, so a field that is not found stays null. The pointers lead into `value`,
  // which must outlive the returned array.
  std::array<const json*, N> out{};
  if (value.is_object()) {
    for (std::size_t i = 0; i < N; ++i)
      if (auto it = value.find(std::string(names[i])); it != value.end() && !it->is_null())
        out[i] = &*it;
    return out;
  }
  // A shorter array leaves its trailing fields null: [2,"aac"] read as a track fills the first two
  // of six. Seven values for a track fall through to the refusal.
  if (value.is_array() && value.size() <= N) {
    for (std::size_t i = 0; i < value.size(); ++i)
      if (!value[i].is_null()) out[i] = &value[i];
    return out;
  }
  return fail(bad_report());
}

Result<std::uint32_t> read_u32(const json* v) {
  if (!v) return std::uint32_t{0};
  if (!v->is_number_unsigned()) return fail(bad_report());
  const auto n = v->get<std::uint64_t>();
  // Compared in 64 bits before narrowing; otherwise 4294967296 would become 0 and pass as a valid
  // number.
  if (n > 0xFFFFFFFFu) return fail(bad_report());
  return static_cast<std::uint32_t>(n);
}

Result<std::string> read_text(const json* v) {
  if (!v) return std::string();
  if (!v->is_string()) return fail(bad_report());
  return v->get<std::string>();
}

Result<AudioTrack> read_track(const json& value) {
  // The order of the names is also the position of each value in the array form, so reordering
  // them changes what such a report means.
  const auto f = TW_TRY(record_fields<6>(
      value, {"index", "codec_name", "profile", "channels", "tags", "disposition"}));
  // Needed before read_u32, which turns a null pointer into 0 and would give a track without an
  // index the number 0.
  if (!f[0]) return fail(bad_report());
  AudioTrack t;
  t.index = TW_TRY(read_u32(f[0]));
  t.codec_name = TW_TRY(read_text(f[1]));
  t.profile = TW_TRY(read_text(f[2]));
  t.channels = TW_TRY(read_u32(f[3]));
  if (f[4]) {
    const auto tags = TW_TRY(record_fields<2>(*f[4], {"title", "language"}));
    t.tags.title = TW_TRY(read_text(tags[0]));
    t.tags.language = TW_TRY(read_text(tags[1]));
  }
  if (f[5]) {
    const auto d = TW_TRY(record_fields<1>(*f[5], {"default"}));
    t.disposition.is_default = TW_TRY(read_u32(d[0]));
  }
  return t;
}

}  // namespace

Result<std::vector<AudioTrack>> de_ffprobe_output(std::string_view bytes) {
  JsonReadOptions options;
  options.refuse_duplicate_keys = true;
  auto report = parse_json(bytes, options);
  if (!report) return fail(bad_report());
  // The top level may be an array as well: in [[[2,"aac"]]] the outer array is the report, its
  // only value is "streams", and that holds one track.
  const auto top = TW_TRY(record_fields<1>(*report, {"streams"}));
  if (!top[0] || !top[0]->is_array()) return fail(bad_report());
  std::vector<AudioTrack> tracks;
  tracks.reserve(top[0]->size());
  for (const auto& s : *top[0]) tracks.push_back(TW_TRY(read_track(s)));
  return tracks;
}

std::optional<std::string_view> input_format_for_mime(std::string_view mime) {
  if (mime == "video/mp4" || mime == "video/quicktime") return "mov";
  if (mime == "video/webm" || mime == "video/x-matroska") return "matroska";
  return std::nullopt;
}

Result<std::optional<std::string>> video_container_format(std::string_view path) {
  // The programs open the file by its name; the gate's descriptor closes with `checked`.
  const auto checked = TW_TRY(kinds::check_open_format(path, {kinds::ContentKind::Video}));
  if (auto format = input_format_for_mime(checked.mime)) return std::string(*format);
  return std::optional<std::string>();
}

std::vector<std::string> ffprobe_arguments(std::string_view tool, std::string_view format,
                                           std::string_view path) {
  // Each element reaches the program as one argument, so the path needs no shell quoting. The
  // input options, `-f` among them, must stand before `-i`. The "file:" prefix keeps a colon in
  // the path from being read as a protocol.
  return {std::string(tool),
          "-v",
          "error",
          "-protocol_whitelist",
          "file,pipe",
          "-f",
          std::string(format),
          "-probesize",
          "2097152",
          "-analyzeduration",
          "2000000",
          "-select_streams",
          "a",
          "-show_entries",
          "stream=index,codec_name,profile,channels:stream_tags=language,title:stream_"
          "disposition=default",
          "-of",
          "json",
          "-i",
          "file:" + std::string(path)};
}

std::vector<std::string> ffmpeg_chunk_arguments(std::string_view tool, std::string_view format,
                                                std::string_view path, std::uint32_t track,
                                                std::uint32_t start) {
  // `-ss` before `-i` seeks in the input, while `-t` after it limits the output. "0:a:1" is the
  // second audio stream, so `track` is a position among the audio streams and not
  // AudioTrack::index. The output is raw samples without a header, which is why the caller can
  // judge it by size alone.
  return {std::string(tool),
          "-nostdin",
          "-v",
          "error",
          "-protocol_whitelist",
          "file,pipe",
          "-f",
          std::string(format),
          "-probesize",
          "2097152",
          "-analyzeduration",
          "2000000",
          "-ss",
          std::to_string(start),
          "-i",
          "file:" + std::string(path),
          "-map",
          "0:a:" + std::to_string(track),
          "-vn",
          "-sn",
          "-dn",
          "-t",
          "16",
          "-af",
          "aresample=async=1:first_pts=0",
          "-ac",
          "2",
          "-ar",
          "48000",
          "-c:a",
          "pcm_s16le",
          "-f",
          "s16le",
          "pipe:1"};
}

namespace {

std::optional<std::string> tool_for(std::string_view name, const MediaTools& tools) {
  if (tools.path_value) return find_media_tool(name, std::string_view(*tools.path_value));
  return find_media_tool(name);
}

}  // namespace

Result<AudioTrackList> probe_audio_tracks(std::string_view path, const MediaTools& tools) {
  const auto format = TW_TRY(video_container_format(path));
  if (!format) return AudioTrackList{};
  const auto ffprobe = tool_for("ffprobe", tools);
  if (!ffprobe) return AudioTrackList{};
  if (!utf8_valid(path)) return fail(bad_report());
  auto ran = run_media_tool(ffprobe_arguments(*ffprobe, *format, path), std::chrono::seconds(10),
                            kProbeOutputKept, CancelToken());
  // The run keeps up to one byte more than the limit, so a size above it means the report was cut
  // off and can't be parsed as a whole.
  if (!ran || ran->code != 0 || ran->output.size() > kProbeOutputKept) return fail(bad_report());
  AudioTrackList list;
  list.tracks = TW_TRY(de_ffprobe_output(ran->output));
  // Cut only after the full report was read, so a malformed record beyond the 128th still refuses
  // the listing.
  if (list.tracks.size() > kMaxAudioTracks) list.tracks.resize(kMaxAudioTracks);
  list.compatible = tool_for("ffmpeg", tools).has_value();
  return list;
}

Result<std::string> decode_audio_chunk(std::string_view path, std::uint32_t track,
                                       std::uint32_t start, const CancelToken& cancel,
                                       const MediaTools& tools) {
  const Error failed{std::string(kAudioChunkFailedText)};
  const auto format = TW_TRY(video_container_format(path));
  if (!format) return fail(failed);
  const auto ffmpeg = tool_for("ffmpeg", tools);
  if (!ffmpeg) return fail(Error{std::string(kAudioToolsMissingText)});
  // Starts lie on the chunk grid: 0, 16 and 32 pass, 8 is refused.
  if (!utf8_valid(path) || start % kAudioChunkSeconds != 0) return fail(failed);
  if (cancel.cancelled()) return fail(failed);
  auto ran = run_media_tool(ffmpeg_chunk_arguments(*ffmpeg, *format, path, track, start),
                            std::chrono::seconds(15), kAudioChunkBytes, cancel);
  // A frame is two 16-bit samples, so 4 bytes; 6 bytes would end inside a frame. Empty output
  // passes both size tests, which is how a start past the end of the audio succeeds.
  if (!ran || ran->code != 0 || ran->output.size() > kAudioChunkBytes ||
      ran->output.size() % 4 != 0)
    return fail(failed);
  return std::move(ran->output);
}

}  // namespace tw::media
