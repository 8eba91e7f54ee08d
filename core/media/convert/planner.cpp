/*
 * Decides for each selected file whether converting it is worthwhile and into what, giving a queue
 * of items and a list of files left out with their reasons. The extension picks the media kind,
 * and the goal in the settings then decides which formats of that kind qualify. Only some cases
 * look inside the file: pictures that might hold transparency, and MP3s whose bit rate matters.
 * Settings are normalized once, before any file is classified, so the queue carries the very
 * values the decisions used.
 */
#include "core/media/convert/planner.h"

#include <array>

#include "base/path_names.h"
#include "base/utf8.h"
#include "core/journal/record.h"
#include "core/kinds/gate.h"
#include "core/media/convert/picture_header.h"
#include "core/media/tags/audio_meta.h"
#include "core/tmpdir/tmpdir.h"
#include "platform/fs.h"

namespace tw::media {

namespace {

// Entries in these lists must be lower case, since extensions are lowered before the comparison.
constexpr std::array<std::string_view, 13> kImageExtensions = {
    "jpg", "jpe", "jpeg", "png", "bmp", "tif", "tiff", "webp", "heic", "heif", "jxr", "wdp", "hdp"};
constexpr std::array<std::string_view, 8> kAudioExtensions = {"mp3", "wav", "ogg",  "wma",
                                                              "aac", "m4a", "flac", "opus"};
constexpr std::array<std::string_view, 12> kVideoExtensions = {
    "mp4", "m4v", "mov", "mkv", "wmv", "avi", "mpg", "mpeg", "flv", "3gp", "ts", "m2ts"};

template <std::size_t N>
bool among(const std::array<std::string_view, N>& names, std::string_view ext) {
  for (auto n : names)
    if (n == ext) return true;
  return false;
}

bool is_any(std::string_view ext, std::initializer_list<std::string_view> names) {
  for (auto n : names)
    if (n == ext) return true;
  return false;
}

using Classified = std::expected<ConvertTarget, std::string>;

Classified left(std::string_view reason) { return std::unexpected(std::string(reason)); }

// Pictures other than JPEG: the opening check for picture kinds, then, for ordinary pictures,
// the header's colour type. The special pictures (the HEIF and JPEG XR families) are taken as
// opaque.
Classified open_test(std::string_view path) {
  auto checked =
      kinds::check_open_format(path, {kinds::ContentKind::Image, kinds::ContentKind::Hdr});
  if (!checked) return left(kOpenFormatRefusedText);
  // Returns before the header is read, because the header reader does not recognise these formats
  // and would fail them.
  if (checked->kind == kinds::ContentKind::Hdr) return ConvertTarget{ConvertKind::Image, "jpg"};
  // Reads through the file the check already opened, so both judgements concern the same file even
  // if the path is replaced meanwhile.
  auto header = read_picture_header(checked->file);
  if (!header) return std::unexpected(header.error().message);
  if (header->alpha) return left(kHasTransparencyReason);
  return ConvertTarget{ConvertKind::Image, "jpg"};
}

// An MP3 is worth converting only to MP3 at a clearly lower bit rate. A cover the audio reader
// takes out goes to a fresh scratch folder of this process, removed again at once.
Classified mp3_test(std::string_view path, const ConvertSettings& settings) {
  auto meta_folder = tmpdir::temp_dir_next_path_global();
  if (!meta_folder) return left(kNoAudioInfoReason);
  auto meta = read_audio_meta(path, *meta_folder);
  (void)platform::remove_tree(*meta_folder);
  if (!meta) return left(kNoAudioInfoReason);
  // The margin is 32 kbps and strict: with a target of 128, a file at 160 is left alone and one at
  // 192 is converted. The sum is done in 64 bits so that it cannot wrap. An unknown bit rate
  // counts as not worth converting.
  if (settings.audio_fmt == "mp3" && meta->bitrate_kbps &&
      std::uint64_t(*meta->bitrate_kbps) > std::uint64_t(settings.audio_kbps) + 32)
    return ConvertTarget{ConvertKind::Audio, "mp3"};
  return left(kCompressedMp3Reason);
}

}  // namespace

// The lowered text after the last dot: "a.b.TIFF" gives "tiff". A name whose only dot comes first,
// like ".hidden", has no extension, and a trailing dot gives an empty one, which matches no list.
std::string convert_extension(std::string_view path) {
  const std::string_view name = last_name(path);
  if (name == "." || name == "..") return {};
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return ascii_lowered(name.substr(dot + 1));
}

std::optional<ConvertKind> convert_media_kind(std::string_view path) {
  const std::string ext = convert_extension(path);
  if (among(kImageExtensions, ext)) return ConvertKind::Image;
  if (among(kAudioExtensions, ext)) return ConvertKind::Audio;
  if (among(kVideoExtensions, ext)) return ConvertKind::Video;
  return std::nullopt;
}

std::expected<ConvertTarget, std::string> classify_convert_source(std::string_view path,
                                                                  const ConvertSettings& settings) {
  const bool save = settings.goal == ConvertGoal::Save;
  const std::string ext = convert_extension(path);
  const auto kind = convert_media_kind(path);
  if (!kind) return left(kNotMediaReason);
  switch (*kind) {
    case ConvertKind::Image:
      // JPEG cannot carry alpha, so it skips the header test that the other pictures go through.
      if (is_any(ext, {"jpg", "jpe", "jpeg"}))
        return save ? Classified(ConvertTarget{ConvertKind::Image, "jpg"})
                    : left(kAlreadyCommonReason);
      // Under other goals PNG and WebP are left alone unopened; BMP, TIFF and the special pictures
      // are tested whatever the goal.
      if (is_any(ext, {"png", "webp"}) && !save) return left(kAlreadyCommonReason);
      return open_test(path);
    case ConvertKind::Audio: {
      const ConvertTarget to{ConvertKind::Audio, settings.audio_fmt};
      // These are converted under either outcome of the goal test, while the lossless formats
      // below are taken only to save space.
      if (is_any(ext, {"wma", "ogg", "opus"})) return to;
      if (is_any(ext, {"wav", "flac"}))
        return save ? Classified(to) : left(kNothingToConvertReason);
      if (ext == "mp3") return save ? mp3_test(path, settings) : left(kAlreadyCommonReason);
      return left(kAlreadyCommonReason);  // aac, m4a
    }
    case ConvertKind::Video:
      if (ext == "mp4" && !save) return left(kAlreadyCommonReason);
      return ConvertTarget{ConvertKind::Video, "mp4"};
  }
  return left(kNotMediaReason);
}

ConvertPlan plan_conversion(std::span<const std::string> files, const ConvertSettings& settings,
                            ConvertMode mode) {
  ConvertPlan plan;
  plan.queue.settings = normalize_convert_settings(settings);
  plan.queue.mode = mode;
  for (const std::string& path : files) {
    // Links are followed, so a link to a regular file is planned and a link to a folder is left
    // out.
    auto st = platform::stat_path(path, true);
    if (!st || !st->is_regular()) {
      plan.left_out.emplace_back(path, std::string(kNotAFileReason));
      continue;
    }
    auto target = classify_convert_source(path, plan.queue.settings);
    if (!target) {
      plan.left_out.emplace_back(path, std::move(target.error()));
      continue;
    }
    ConvertItem item;
    // Ids count queued items from 1, not selected files: when the second of three files is left
    // out, the others get 1 and 2.
    item.id = std::uint32_t(plan.queue.items.size() + 1);
    item.src = path;
    item.kind = target->kind;
    item.ext = target->ext;
    item.out = convert_output_path(path, target->ext);
    // Measured again: the classification may have taken a while, and a size or stamp that
    // cannot be had now only leaves the item without it.
    auto again = platform::stat_path(path, true);
    item.in_bytes = again ? again->size : 0;
    // Two layers to unwrap: the lookup may fail, or succeed without a version. Either way the item
    // is queued unstamped.
    if (auto version = journal::file_version_of_path(path); version && *version)
      item.source_version = **version;
    plan.queue.items.push_back(std::move(item));
  }
  plan.queue.session = batch_token();
  return plan;
}

}  // namespace tw::media
