/*
 * Runs a single conversion job and reports on standard output: "P <n>" lines while it works, then
 * one closing "OK <size>" or "ERR <text>" line that agrees with the exit code. The job text is
 * parsed, the source's content kind is checked, and the job goes to the image, audio or video
 * path. Each path builds its result in a temporary output and places it over the destination as
 * its last step, so a failure on the way returns its text before that replacement. Images are
 * encoded in-process with their metadata spliced in as raw JPEG segments, while audio and video
 * run ffmpeg as a child process.
 */
#include "core/media/convert/worker.h"

#include <zlib.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <mutex>
#include <thread>

#include "base/utf8.h"
#include "core/imgedit/info/info.h"
#include "core/kinds/gate.h"
#include "core/media/convert/planner.h"
#include "core/media/probe/probe.h"
#include "core/media/tags/audio_meta.h"
#include "core/media/video/codec_text.h"
#include "core/output/placement.h"
#include "core/picture/jpeg_encode.h"
#include "core/picture/picture.h"
#include "core/tmpdir/tmpdir.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/this_process.h"

namespace tw::media {

namespace {

// Held by answer() across both the write and the flush, so lines sent from different threads can't
// mix on standard output.
std::mutex g_out_mutex;

// One answer line, written and flushed whole; a line feed inside it would start another line.
void answer(std::string_view text) {
  std::string line = utf8_lossy(text);
  for (char& c : line)
    if (c == '\n') c = ' ';
  line += '\n';
  std::lock_guard lock(g_out_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// The last answer line of a failure: "ERR " and its text.
void answer_failure(std::string_view text) { answer("ERR " + std::string(text)); }

// Big-endian 16-bit read, the byte order of JPEG segment lengths. It checks no bounds: the caller
// must know that p + 1 is inside `s`.
std::uint16_t be16(std::string_view s, std::size_t p) {
  return std::uint16_t((std::uint8_t(s[p]) << 8) | std::uint8_t(s[p + 1]));
}

// The marker segments before the image data of a JPEG, each as (offset of its FF, whole size).
// The walk stops at the start of scan, the end of image, or anything that is not a segment.
template <class Fn>
void walk_segments(std::string_view s, Fn&& fn) {
  // `fn` receives the marker byte, the offset of its FF and the size including the two marker
  // bytes. It returns true to go on and false to end the walk.
  if (s.size() <= 5 || std::uint8_t(s[0]) != 0xFF || std::uint8_t(s[1]) != 0xD8) return;
  std::size_t p = 2;
  for (;;) {
    if (p + 4 > s.size() || std::uint8_t(s[p]) != 0xFF) return;
    const std::uint8_t m = std::uint8_t(s[p + 1]);
    if (m == 0xD9 || m == 0xDA) return;
    // The length field counts itself but not the marker, hence the minimum of 2 and the + 2 in the
    // sizes. A segment at offset 2 with length 16 takes 18 bytes, so the next marker is looked for
    // at offset 20.
    const std::size_t len = be16(s, p + 2);
    if (len < 2 || p + 2 + len > s.size()) return;
    if (!fn(m, p, len + 2)) return;
    if (p + 2 + len + 4 > s.size()) return;
    p += 2 + len;
  }
}

bool is_jpeg(std::string_view s) {
  return s.size() > 2 && std::uint8_t(s[0]) == 0xFF && std::uint8_t(s[1]) == 0xD8;
}

// Inserts `segments` right after the output's start-of-image marker.
void insert_after_soi(std::string& output, std::string_view segments) {
  // With nothing to insert, or an output that is not a JPEG, the output stays as it was. Insertion
  // is at offset 2, so a later call puts its segments in front of those from an earlier one.
  if (segments.empty() || !is_jpeg(output)) return;
  output.insert(2, segments);
}

// The profile of a PNG's iCCP chunk, inflated; none when it has none or it does not inflate.
inline constexpr std::size_t kMaxIccBytes = 16u << 20;

std::string png_icc_profile(std::string_view s) {
  static constexpr std::string_view kSig("\x89PNG\r\n\x1a\n", 8);
  if (!s.starts_with(kSig)) return {};
  std::size_t p = 8;
  // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte checksum, so 12 bytes are the
  // least one can take. The checksum is stepped over, not verified.
  while (p + 12 <= s.size()) {
    const std::uint32_t len = (std::uint32_t(std::uint8_t(s[p])) << 24) |
                              (std::uint32_t(std::uint8_t(s[p + 1])) << 16) |
                              (std::uint32_t(std::uint8_t(s[p + 2])) << 8) | std::uint8_t(s[p + 3]);
    const std::string_view type = s.substr(p + 4, 4);
    // Written as a subtraction, which can't wrap because the loop condition already holds p + 12
    // <= s.size(). Past this check the whole chunk is within `s`.
    if (len > s.size() - p - 12) return {};
    // PNG requires iCCP to come before the image data, so there is no need to walk further.
    if (type == "IDAT" || type == "IEND") return {};
    if (type == "iCCP") {
      const std::string_view data = s.substr(p + 8, len);
      const auto nul = data.find('\0');
      // The profile name (1..79 bytes), its terminator, the compression method 0, the data.
      if (nul == std::string_view::npos || nul + 2 > data.size() || data[nul + 1] != 0) return {};
      const std::string_view packed = data.substr(nul + 2);
      z_stream z{};
      if (inflateInit(&z) != Z_OK) return {};
      std::string out;
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
      z.avail_in = uInt(packed.size());
      int rc = Z_OK;
      char block[16384];
      // Inflates in 16 KiB blocks until zlib reports something other than Z_OK. Only Z_STREAM_END
      // counts as success, so a cut-off or damaged stream yields an empty string and never a
      // partial profile.
      while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(block);
        z.avail_out = sizeof block;
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(block, sizeof block - z.avail_out);
        // Checked after each block, so `out` passes the limit by at most one block. It also
        // overrides a Z_STREAM_END that arrived with the block that went over.
        if (out.size() > kMaxIccBytes) rc = Z_DATA_ERROR;
        if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
      }
      inflateEnd(&z);
      return rc == Z_STREAM_END ? out : std::string();
    }
    p += 12 + len;
  }
  return {};
}

// The ICC_PROFILE segments that carry `profile`: at most 65519 bytes each, numbered from 1.
std::string icc_segments(std::string_view profile) {
  // A segment's length field holds at most 65535, and 2 length bytes, 12 identifier bytes and 2
  // numbering bytes count towards it: 65535 - 16 = 65519.
  static constexpr std::size_t kChunk = 65519;
  // Rounds up: 70000 bytes give (70000 + 65518) / 65519 = 2 segments, of 65519 and 4481 bytes.
  // Sequence number and count are one byte each, so a profile needing more than 255 segments is
  // left out altogether.
  const std::size_t count = (profile.size() + kChunk - 1) / kChunk;
  if (profile.empty() || count > 255) return {};
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view part = profile.substr(i * kChunk, kChunk);
    // The segment length without the two marker bytes, stored high byte first. For a part of 4481
    // bytes it is 4497, written as 0x11 0x91.
    const std::size_t len = 2 + 12 + 2 + part.size();
    out += '\xFF';
    out += '\xE2';
    out += char(len >> 8);
    out += char(len & 0xFF);
    // The explicit 12 takes in the terminating zero, which is part of the identifier.
    out.append("ICC_PROFILE\0", 12);
    out += char(i + 1);
    out += char(count);
    out += part;
  }
  return out;
}

}  // namespace

std::string progress_line(double percent) {
  // NaN stays at 0, since converting it to an integer would be undefined.
  std::int64_t value = 0;
  if (!std::isnan(percent)) {
    const double r = std::round(percent);  // half away from zero
    // As a double this constant is 2^63, one above the largest int64. Comparing with >= therefore
    // catches exactly the values whose cast would overflow; 41.5 simply gives "P 42".
    if (r >= 9223372036854775807.0)
      value = std::numeric_limits<std::int64_t>::max();
    else if (r <= -9223372036854775808.0)
      value = std::numeric_limits<std::int64_t>::min();
    else
      value = std::int64_t(r);
  }
  return "P " + std::to_string(value);
}

// Copies the first Exif segment of `source` into `output`, with its orientation tag reset to 1
// (upright). The edit is made on a copy; a source without such a segment leaves `output`
// unchanged.
void copy_jpeg_exif(std::string_view source, std::string& output) {
  std::string segment;
  walk_segments(source, [&](std::uint8_t m, std::size_t p, std::size_t size) {
    const std::size_t len = size - 2;
    // `len` includes its own two bytes, so len - 2 is the payload, which needs six bytes to hold
    // "Exif\0\0". APP1 segments with another identifier, such as XMP, are passed over.
    if (m == 0xE1 && len - 2 > 5 && source.substr(p + 4, 6) == std::string_view("Exif\0\0", 6)) {
      segment = std::string(source.substr(p, size));
      return false;
    }
    return true;
  });
  if (segment.empty()) return;
  // More than 18 bytes means the 8-byte TIFF header at offsets 10 to 17 is all there, so the reads
  // below stay inside the segment. A shorter one is still copied, just not edited.
  if (segment.size() > 18) {
    // The TIFF header follows the marker, length and "Exif\0\0".
    const std::size_t h = 10;
    // "II" marks little-endian data; anything else is read as big-endian. The readers and the
    // orientation write must all follow this one flag.
    const bool le = segment.compare(h, 2, "II") == 0;
    auto rd16 = [&](std::size_t at) -> std::uint32_t {
      const std::uint8_t a = std::uint8_t(segment[at]), b = std::uint8_t(segment[at + 1]);
      return le ? (b << 8 | a) : (a << 8 | b);
    };
    auto rd32 = [&](std::size_t at) -> std::uint64_t {
      const std::uint64_t x = rd16(at), y = rd16(at + 2);
      return le ? (y << 16 | x) : (x << 16 | y);
    };
    // Offsets in TIFF data count from the TIFF header, so `h` is added. Working in 64 bits keeps a
    // huge 32-bit offset from wrapping past the bounds check.
    const std::uint64_t ifd = h + rd32(h + 4);
    if (ifd + 2 <= segment.size()) {
      const std::uint32_t count = rd16(std::size_t(ifd));
      for (std::uint32_t i = 0; i < count; ++i) {
        // Entries are 12 bytes each after a 2-byte count. With a directory offset of 8, ifd is 18,
        // the first entry starts at 20 and its value field at 28.
        const std::uint64_t e = ifd + 2 + std::uint64_t(i) * 12;
        // The count comes from the file and may promise more entries than fit, so the loop ends at
        // the first one that would run past the segment.
        if (e + 12 > segment.size()) break;
        if (rd16(std::size_t(e)) == 0x0112) {
          // The orientation is a 16-bit number in the first two bytes of the value field: 1 is
          // stored as 01 00 in little-endian data and 00 01 in big-endian data.
          segment[std::size_t(e) + 8] = le ? 1 : 0;
          segment[std::size_t(e) + 9] = le ? 0 : 1;
        }
      }
    }
  }
  insert_after_soi(output, segment);
}

void copy_icc_profile(std::string_view source, std::string& output) {
  std::string segments;
  if (is_jpeg(source)) {
    walk_segments(source, [&](std::uint8_t m, std::size_t p, std::size_t size) {
      // 18 bytes are the marker and length (4), the identifier (12) and the numbering (2).
      // Matching segments are copied whole and in source order, so the numbering of a split
      // profile carries over unchanged.
      if (m == 0xE2 && size >= 4 + 14 &&
          source.substr(p + 4, 12) == std::string_view("ICC_PROFILE\0", 12))
        segments.append(source.substr(p, size));
      return true;
    });
  } else {
    // A source that is not a JPEG is tried as PNG. For other formats the profile comes back empty,
    // and the output is left alone.
    segments = icc_segments(png_icc_profile(source));
  }
  insert_after_soi(output, segments);
}

// --- one file --------------------------------------------------------------------------------

namespace {

// The 0 returned on success is a placeholder like that of the other two converters; convert_one
// replaces it with the size of the placed file. A string is the failure text.
ConvertOneResult convert_image(const WorkerJob& job) {
  auto target = output::save_target_token(job.out);
  if (!target) return target.error().message;
  auto picture = imgedit::load_image_for_edit(job.src, false);
  if (!picture) return picture.error().message;
  picture::Picture rgba = picture::to_rgba8(std::move(*picture));
  // Settings outside the encoder's range are pulled in, not refused: 0 becomes 1 and 250 becomes
  // 100.
  const int quality = std::clamp<int>(job.settings.image_quality, 1, 100);
  auto encoded = picture::encode_jpeg(rgba.as<std::uint8_t>(), rgba.width, rgba.height,
                                      picture::JpegInput::Rgbx, quality);
  if (!encoded) return "無法編碼圖片:" + encoded.error().message;
  // The colour profile and, for a JPEG source, its EXIF block go into the bytes before they are
  // written, so the file placed is complete or not there at all.
  auto source_bytes = imgedit::read_image_file(job.src);
  // Failing to read the source bytes here doesn't fail the job; the picture is then written
  // without profile and EXIF.
  if (source_bytes) {
    // Both calls insert right after the start-of-image marker, so the one made last ends up first.
    // The profile goes in before the EXIF block because Exif expects its segment directly after
    // that marker.
    copy_icc_profile(*source_bytes, *encoded);
    const std::string ext = convert_extension(job.src);
    if (ext == "jpg" || ext == "jpeg" || ext == "jpe") copy_jpeg_exif(*source_bytes, *encoded);
  }
  auto temp = output::temp_output_in(job.out, "image");
  if (!temp) return temp.error().message;
  {
    auto file = platform::File::create_or_truncate(temp->output());
    if (!file) return "無法寫入:" + file.error().message;
    if (auto w = file->write_all(*encoded); !w) return "無法寫入:" + w.error().message;
    // Closing is checked as well, since a write error may surface only then. The file must be
    // closed without error before it replaces the destination.
    if (auto c = file->close(); !c) return "無法寫入:" + c.error().message;
  }
  if (auto placed = output::safe_replace_output(*target, temp->output(), job.out); !placed)
    return placed.error().message;
  return std::uint64_t(0);
}

// --- music and videos, through Debian's ffmpeg ------------------------------------------------

// The last line ffmpeg wrote on its standard error: the reason of its failure.
std::string last_line(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  const auto nl = text.rfind('\n');
  return std::string(nl == std::string_view::npos ? text : text.substr(nl + 1));
}

// A conversion is watched by the runner's stall time-out; this only bounds a run that the
// runner no longer watches.
constexpr std::chrono::hours kToolLimit{48};
// Used for three things: the output kept from tools run to completion, the point at which
// convert_video stops storing error text, and the longest unfinished progress line it tolerates.
constexpr std::size_t kToolOutputKept = 64 * 1024;

std::string tool_failed(std::string_view prefix, const platform::ProgramOutput& run) {
  std::string why = last_line(run.errors);
  // Without any error text the exit code stands in, for example "ffmpeg 1" after the prefix.
  if (why.empty()) why = "ffmpeg " + std::to_string(run.code);
  return std::string(prefix) + why;
}

// ffmpeg names a stream it has no decoder for as "Decoder (codec <name>) not found for input
// stream ...". Such a failure carries the missing-codec marker, so that the codec failure texts
// can say which codec the machine lacks.
std::string video_tool_failed(const platform::ProgramOutput& run) {
  std::string why = tool_failed(kVideoFailedPrefix, run);
  // The whole error text is searched, not just its last line, because ffmpeg may print more after
  // naming the decoder. The second search starts at the first match, so an earlier ") not found"
  // can't count.
  const auto decoder = run.errors.find("Decoder (codec ");
  if (decoder != std::string::npos && run.errors.find(") not found", decoder) != std::string::npos)
    why += " (" + std::string(video::kCodecMissingMarker) + ")";
  return why;
}

// Removes a scratch folder of this run, whatever happens to the conversion.
struct FolderGone {
  std::string path;
  ~FolderGone() {
    // The error_code overload keeps remove_all from throwing on a file system error, which inside
    // a destructor would end the process.
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

ConvertOneResult convert_audio(const WorkerJob& job) {
  auto folder = tmpdir::temp_dir_next_path_global();
  if (!folder) return folder.error().message;
  // Declared before the folder is handed to read_audio_meta, so each return below removes it. It
  // also outlives write_media_tags, which is given the cover's path.
  const FolderGone folder_gone{*folder};
  auto meta = read_audio_meta(job.src, *folder);
  if (!meta) return meta.error().message;
  auto target = output::save_target_token(job.out);
  if (!target) return target.error().message;
  // Every planned file is encoded again, an MP3 kept as MP3 too: the bit rate asked for is the
  // point of the conversion.
  const bool mp3 = job.settings.audio_fmt == "mp3";
  const std::string ext = mp3 ? "mp3" : "m4a";
  auto temp = output::temp_output_in(job.out, ext);
  if (!temp) return temp.error().message;
  auto ffmpeg = find_media_tool("ffmpeg");
  if (!ffmpeg) return std::string(kMediaToolMissingText);
  // Takes just the first audio stream and drops metadata and chapters, because write_media_tags
  // puts the tags and cover in afterwards. The "file:" prefix keeps a path with a colon from being
  // read as a protocol and one with a leading dash from being read as an option. "ipod" is
  // ffmpeg's name for the M4A container.
  const std::vector<std::string> argv = {*ffmpeg,
                                         "-nostdin",
                                         "-hide_banner",
                                         "-loglevel",
                                         "error",
                                         "-i",
                                         "file:" + job.src,
                                         "-map",
                                         "0:a:0",
                                         "-vn",
                                         "-sn",
                                         "-dn",
                                         "-map_metadata",
                                         "-1",
                                         "-map_chapters",
                                         "-1",
                                         "-c:a",
                                         mp3 ? "libmp3lame" : "aac",
                                         "-b:a",
                                         std::to_string(job.settings.audio_kbps) + "k",
                                         "-f",
                                         mp3 ? "mp3" : "ipod",
                                         "file:" + temp->output()};
  auto run = platform::run_tool_output(argv, kToolLimit, kToolOutputKept);
  if (!run) return run.error().message;
  if (run->code != 0 || run->timed_out) return tool_failed(kAudioFailedPrefix, *run);
  const CoverEdit cover = meta->cover ? CoverEdit::set(meta->cover->path) : CoverEdit::remove();
  // Tagging works on the temporary output, before placement, so a tagging failure leaves the
  // destination unreplaced.
  if (auto tagged = write_media_tags(temp->output(), meta->tags, cover); !tagged)
    return tagged.error().message;
  if (auto placed = output::safe_replace_output(*target, temp->output(), job.out); !placed)
    return placed.error().message;
  return std::uint64_t(0);
}

// What ffprobe tells of a video's first picture stream.
struct VideoFacts {
  // Zero means unknown in each field, and the code using them relies on that: video_bit_rate falls
  // back to an estimate, and convert_video sends no running progress without a duration.
  std::uint64_t width = 0, height = 0, bit_rate = 0;
  double duration_s = 0;
};

// Has no way to report failure: a missing ffprobe, a failed run or an unreadable value leaves
// zeros, and the conversion goes on with less knowledge.
VideoFacts probe_video(const std::string& src) {
  VideoFacts facts;
  auto ffprobe = find_media_tool("ffprobe");
  if (!ffprobe) return facts;
  auto run =
      platform::run_tool_output({*ffprobe, "-v", "error", "-select_streams", "v:0", "-show_entries",
                                 "stream=width,height,bit_rate:format=duration", "-of",
                                 "default=noprint_wrappers=1", "file:" + src},
                                std::chrono::seconds(30), kToolOutputKept);
  if (!run || run->code != 0) return facts;
  std::string_view rest = run->output;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, eq), value = trim_white_space(line.substr(eq + 1));
    // Values such as "N/A" don't parse as a number, so the field keeps its 0.
    std::uint64_t number = 0;
    const bool whole =
        std::from_chars(value.data(), value.data() + value.size(), number).ec == std::errc();
    if (key == "width" && whole) facts.width = number;
    if (key == "height" && whole) facts.height = number;
    if (key == "bit_rate" && whole) facts.bit_rate = number;
    if (key == "duration") {
      double d = 0;
      // The duration is later a divisor, so just finite values above zero are taken.
      if (std::from_chars(value.data(), value.data() + value.size(), d).ec == std::errc() &&
          std::isfinite(d) && d > 0)
        facts.duration_s = d;
    }
  }
  return facts;
}

// The output's video bit rate: the source's own (at most 80 Mbit/s) or, unknown, four bits per
// pixel (at most 40 Mbit/s), scaled by the quality factor, never below 150 kbit/s.
std::uint64_t video_bit_rate(const VideoFacts& facts, double factor) {
  // With no known bit rate, 1920 × 1080 gives 8,294,400, and a factor of 0.5 makes that 4,147,200.
  // If the size is unknown too, the base is 0 and the result is the floor of 150,000.
  double base = facts.bit_rate != 0
                    ? double(std::min<std::uint64_t>(facts.bit_rate, 80'000'000))
                    : double(std::min<std::uint64_t>(facts.width * facts.height * 4, 40'000'000));
  // std::clamp would let NaN through, and casting that to an integer is undefined, so it must be
  // replaced first.
  if (!std::isfinite(factor)) factor = 1;
  base *= std::clamp(factor, 0.1, 1.0);
  return std::max<std::uint64_t>(std::uint64_t(std::clamp(base, 0.0, 4294967295.0)), 150'000);
}

ConvertOneResult convert_video(const WorkerJob& job, const WorkerProgressFn& progress) {
  auto target = output::save_target_token(job.out);
  if (!target) return target.error().message;
  auto ffmpeg = find_media_tool("ffmpeg");
  if (!ffmpeg) return std::string(kMediaToolMissingText);
  const VideoFacts facts = probe_video(job.src);
  auto temp = output::temp_output_in(job.out, "mp4");
  if (!temp) return temp.error().message;
  const std::uint64_t rate = video_bit_rate(facts, job.settings.video_factor);
  // At most 3840 × 2160, the picture's proportions kept, each side even as H.264 wants.
  const std::string scale =
      "scale=w='min(3840,iw)':h='min(2160,ih)':force_original_aspect_ratio=decrease:"
      "force_divisible_by=2";
  // Progress goes to standard output and errors to standard error, which is why both pipes are
  // read below. The "?" in "0:a:0?" lets a video without sound pass. "+faststart" moves the index
  // to the front, so playback can start before the whole file has loaded.
  const std::vector<std::string> argv = {*ffmpeg,
                                         "-nostdin",
                                         "-hide_banner",
                                         "-loglevel",
                                         "error",
                                         "-nostats",
                                         "-progress",
                                         "pipe:1",
                                         "-i",
                                         "file:" + job.src,
                                         "-map",
                                         "0:v:0",
                                         "-map",
                                         "0:a:0?",
                                         "-sn",
                                         "-dn",
                                         "-vf",
                                         scale,
                                         "-c:v",
                                         "libx264",
                                         "-pix_fmt",
                                         "yuv420p",
                                         "-b:v",
                                         std::to_string(rate),
                                         "-maxrate",
                                         std::to_string(rate * 2),
                                         "-bufsize",
                                         std::to_string(rate * 2),
                                         "-c:a",
                                         "aac",
                                         "-b:a",
                                         "192k",
                                         "-movflags",
                                         "+faststart",
                                         "-f",
                                         "mp4",
                                         "file:" + temp->output()};
  auto started = platform::start_piped(argv, {});
  if (!started) return started.error().message;
  std::string errors;
  // Standard error needs its own reader: if ffmpeg filled that pipe while the loop below waited on
  // standard output, both would wait forever. `errors` belongs to this thread until the join.
  std::thread error_reader([&errors, pipe = std::move(started->errors)]() mutable {
    char block[4096];
    for (;;) {
      auto got = pipe.read(block);
      if (!got || *got == 0) break;
      // Past the limit the text is discarded, but reading must go on so that ffmpeg doesn't block.
      if (errors.size() < kToolOutputKept) errors.append(block, *got);
    }
    (void)pipe.close();
  });
  // ffmpeg's progress report: "out_time_us=<microseconds>" lines among others.
  std::string pending;
  char block[4096];
  for (;;) {
    auto got = started->output.read(block);
    if (!got || *got == 0) break;
    pending.append(block, *got);
    std::size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      const std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      static constexpr std::string_view kKey = "out_time_us=";
      // Without a known duration no percentage can be worked out, so the next report is the 100
      // from convert_one.
      if (!line.starts_with(kKey) || facts.duration_s <= 0) continue;
      std::int64_t us = 0;
      const char* first = line.data() + kKey.size();
      if (std::from_chars(first, line.data() + line.size(), us).ec != std::errc() || us < 0)
        continue;
      // us / 1e6 / duration * 100, shortened: 30,000,000 µs of a 120 s video is 3000 / 120 = 25.
      // The cap of 99 leaves 100 to convert_one, which sends it after checking the placed file.
      progress(std::min(99.0, double(us) / 1e4 / facts.duration_s));
    }
    if (pending.size() > kToolOutputKept) pending.clear();
  }
  (void)started->output.close();
  auto code = platform::wait_program(started->pid);
  // The join must come before any return, because destroying a joinable std::thread terminates the
  // process. It also makes `errors` complete before it is read below.
  error_reader.join();
  if (!code) return code.error().message;
  if (*code != 0) {
    platform::ProgramOutput run;
    run.code = *code;
    run.errors = errors;
    return video_tool_failed(run);
  }
  if (auto placed = output::safe_replace_output(*target, temp->output(), job.out); !placed)
    return placed.error().message;
  return std::uint64_t(0);
}

}  // namespace

// Checks the source against the kind the job names, converts, then verifies what was placed. It
// yields the output size on success and a failure text otherwise.
ConvertOneResult convert_one(const WorkerJob& job, const WorkerProgressFn& progress) {
  using kinds::ContentKind;
  std::optional<kinds::CheckedFile> checked;
  switch (job.kind) {
    case ConvertKind::Image: {
      auto c = kinds::check_open_format(job.src, {ContentKind::Image, ContentKind::Hdr});
      if (!c) return c.error().message;
      checked = std::move(*c);
      break;
    }
    case ConvertKind::Audio: {
      auto c = kinds::check_open_format(job.src, {ContentKind::Audio});
      if (!c) return c.error().message;
      checked = std::move(*c);
      break;
    }
    case ConvertKind::Video: {
      auto c = kinds::check_open_format(job.src, {ContentKind::Video});
      if (!c) return c.error().message;
      checked = std::move(*c);
      break;
    }
  }
  // This token is discarded, as each converter takes its own. Asking here turns down an unusable
  // destination before any conversion work, such as the metadata reading that convert_audio does
  // first.
  if (auto target = output::save_target_token(job.out); !target) return target.error().message;
  ConvertOneResult converted;
  switch (job.kind) {
    case ConvertKind::Image:
      converted = convert_image(job);
      break;
    case ConvertKind::Audio:
      converted = convert_audio(job);
      break;
    case ConvertKind::Video:
      converted = convert_video(job, progress);
      // A decoder this machine lacks is explained by the codec of the source.
      if (auto* why = std::get_if<std::string>(&converted))
        *why = video::video_codec_error_text(*why, job.src);
      break;
  }
  if (!std::holds_alternative<std::uint64_t>(converted)) return converted;
  // A converter's success is not taken as proof: the destination must be a regular file with
  // content before 100 is reported and the size returned.
  auto st = platform::stat_path(job.out, false);
  if (!st || !st->is_regular() || st->size == 0) return std::string("轉出來的檔案是空的");
  progress(100);
  return st->size;
}

// The exit code follows the last line: 0 after "OK", 1 after a failure with a text, and 2 if the
// result holds neither a size nor a text.
int convert_worker_main(std::string_view job_text, const WorkerSwitches& switches) {
  // The runner may close the pipe early (it stopped reading); a write then fails instead of
  // ending the worker before its answer.
  platform::ignore_broken_pipe_signal();
  // Below the program's own priority, and without a display: the worker shows nothing.
  platform::set_own_niceness(10);
  platform::unset_environment_variable("DISPLAY");
  platform::unset_environment_variable("WAYLAND_DISPLAY");
  auto job = parse_worker_job(job_text);
  if (!job) {
    answer_failure(std::string(kBadJobPrefix) + job.error().message);
    return 1;
  }
  // Sends one progress line, then stays silent for an hour before going on with the normal
  // conversion.
  if (switches.hang) {
    answer("P 1");
    std::this_thread::sleep_for(std::chrono::seconds(3600));
  }
  const ConvertOneResult result =
      convert_one(*job, [](double percent) { answer(progress_line(percent)); });
  if (const auto* size = std::get_if<std::uint64_t>(&result)) {
    answer("OK " + std::to_string(*size));
    return 0;
  }
  if (const auto* text = std::get_if<std::string>(&result)) {
    answer_failure(*text);
    return 1;
  }
  answer_failure(kWorkerInternalErrorText);
  return 2;
}

}  // namespace tw::media
