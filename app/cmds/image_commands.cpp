/*
 * Answers the page's questions about pictures and keeps the image editor's saved styles. The
 * picture commands resolve the given text to a local path, call the imgedit functions and reshape
 * their results for the page. Previews go to fresh temporary folders, and the pixel command reads
 * raw preview data under the same temporary base. The style commands share one file in the data
 * folder, and the save accepts a JSON array within the limit the load applies.
 */
#include "app/cmds/image_commands.h"

#include <cmath>

#include "app/cmds/locations.h"
#include "base/json.h"
#include "base/paths.h"
#include "base/utf8.h"
#include "contract/image_commands.h"
#include "core/fs/safe_file.h"
#include "core/imgedit/exif/exif.h"
#include "core/imgedit/hdr/gain_map.h"
#include "core/imgedit/hdr/hdr_image.h"
#include "core/imgedit/info/info.h"
#include "core/items/items.h"
#include "core/kinds/gate.h"
#include "core/settings/data_dir.h"
#include "core/tmpdir/tmpdir.h"
#include "platform/fs.h"

namespace tw::app {

namespace {

// Replaces the first "{}" in the text and no other, so braces inside the value are left as they
// are. A text without the marker comes back unchanged.
std::string filled(std::string_view text, std::string_view value) {
  std::string out(text);
  if (const auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, value);
  return out;
}

Result<std::string> picture_path(std::string_view text) {
  return local_path_of_text(text, items::kRemoteUnsupportedText);
}

Result<ImageFacts> img_info(Call&, const cmd::ImgInfo::Args& args) {
  const std::string path = TW_TRY(picture_path(args.path));
  // The reader gets a new temporary path for each call, so two pictures looked at together do not
  // share scratch files.
  const std::string scratch = TW_TRY(tmpdir::temp_dir_next_path_global());
  imgedit::ImageInfo info = TW_TRY(imgedit::image_info(path, scratch));
  return ImageFacts{info.width,
                    info.height,
                    std::move(info.format),
                    std::move(info.hdr),
                    std::move(info.preview),
                    ImageTraitFlags{info.has.exif, info.has.icc, info.has.animated, info.has.alpha},
                    std::move(info.tw)};
}

Result<std::vector<ImageExifGroup>> img_exif(Call&, const cmd::ImgExif::Args& args) {
  const std::string path = TW_TRY(picture_path(args.path));
  std::vector<ImageExifGroup> out;
  for (auto& section : TW_TRY(imgedit::read_image_exif(path))) {
    ImageExifGroup group{std::move(section.title), {}};
    for (auto& item : section.items)
      group.items.push_back({std::move(item.label), std::move(item.value)});
    out.push_back(std::move(group));
  }
  return out;
}

Result<bool> hdr_probe(Call&, const cmd::HdrProbe::Args& args) {
  // Never an error: a place on a server, a refused or unreadable file all answer false.
  auto path = picture_path(args.path);
  if (!path) return false;
  // The file is opened through the image format check, and the bytes are then read from that same
  // handle. Opening the path again could reach a different file from the one that was checked.
  auto checked = kinds::check_open_format(*path, {kinds::ContentKind::Image});
  if (!checked) return false;
  // One read of the head through the checked descriptor.
  std::string head(imgedit::kGainMapProbeBytes, '\0');
  auto n = checked->file.read(std::span<char>(head.data(), head.size()));
  (void)checked->file.close();
  if (!n) return false;
  // A file shorter than the probe size fills just part of the buffer. Cutting it to the bytes read
  // keeps the zero padding out of the search.
  head.resize(*n);
  return imgedit::bytes_have_gain_map(head);
}

Result<HdrPreview> hdr_preview(Call&, const cmd::HdrPreview::Args& args) {
  const std::string path = TW_TRY(picture_path(args.path));
  const std::string folder = TW_TRY(tmpdir::temp_dir_next_path_global());
  const std::string png = join_path(folder, imgedit::kPreviewPngName);
  const std::string raw = join_path(folder, imgedit::kPreviewRawName);
  const auto info = TW_TRY(imgedit::load_hdr_image(
      path, png, args.want_raw ? std::optional<std::string_view>(raw) : std::nullopt));
  std::optional<std::string> raw_out;
  // Asking for raw pixels does not mean they were written. The path is reported only if the file
  // is there, so the page is not sent to one that does not exist.
  if (args.want_raw && platform::stat_path(raw, true)) raw_out = raw;
  std::optional<double> peak;
  // JSON has no form for infinity or NaN, so a peak that is not finite is left out.
  if (std::isfinite(info.peak)) peak = double(info.peak);
  return HdrPreview{png, info.width, info.height, info.kind, peak, std::move(raw_out)};
}

Result<shell::BytesReply> hdr_pixels(Call&, const cmd::HdrPixels::Args& args) {
  const std::string path = TW_TRY(picture_path(args.path));
  std::string bytes = TW_TRY(imgedit::read_preview_raw(tmpdir::global_temp_dir().base(), path,
                                                       args.width, args.height));
  return shell::BytesReply{"application/octet-stream", std::move(bytes)};
}

// The data folder is looked up on each call instead of being kept.
std::string styles_path() { return join_path(settings::app_data_dir(), kImageStylesFile); }

Result<std::string> ed_image_styles(Call&, const cmd::EdImageStyles::Args&) {
  const std::string path = styles_path();
  auto file = platform::File::open_read(path);
  if (!file) {
    const int code = file.error().os_code;
    // A missing file or folder just means no styles have been saved yet, so the answer is an empty
    // array. Any other failure to open is reported, because styles may exist that could not be
    // read.
    if (code == platform::kErrFileNotFound || code == platform::kErrPathNotFound)
      return std::string("[]");
    return fail(filled(kStylesReadFailedText, file.error().message));
  }
  // One byte past the limit tells a file over it without reading it whole.
  std::string text;
  char buf[65536];
  // The loop goes on while the text is within the limit, so a file of exactly the limit gets one
  // more read to find its end. A larger file stops it after at most one buffer, 65536 bytes,
  // beyond the limit.
  while (text.size() <= kImageStylesMaxBytes) {
    auto n = file->read(std::span<char>(buf, sizeof buf));
    if (!n) return fail(filled(kStylesReadFailedText, n.error().message));
    if (*n == 0) break;
    text.append(buf, *n);
  }
  // A file that is too large or not valid UTF-8 counts as having no styles, so the editor can
  // still open.
  if (text.size() > kImageStylesMaxBytes || !utf8_valid(text)) return std::string("[]");
  return text;
}

// The saved styles are one JSON array within the size the reader takes back; anything else is
// refused before the file is touched, so a bad save never replaces good styles. A byte-order mark
// is no JSON white space and the page could not read the file back with one.
bool styles_text_fits(std::string_view text) {
  // The size comparison matches the one in the reader: a text of exactly the limit passes in both,
  // and one byte more fails in both.
  if (text.size() > kImageStylesMaxBytes || text.starts_with("\xEF\xBB\xBF")) return false;
  auto value = parse_json(text);
  return value && value->is_array();
}

Result<std::nullptr_t> ed_image_styles_save(Call&, const cmd::EdImageStylesSave::Args& args) {
  if (!styles_text_fits(args.json)) return fail(std::string(kStylesBadText));
  const std::string folder = settings::app_data_dir();
  // The folder may not exist before the first save, and the file can't be written without it.
  if (auto made = platform::create_dir_all(folder); !made)
    return fail(filled(kStylesSaveFailedText, made.error().message));
  // The new text replaces the old file in one step, so a failed write leaves the earlier styles
  // whole instead of a half-written array.
  if (auto written = fs::replace_file_atomic(join_path(folder, kImageStylesFile), args.json);
      !written)
    return fail(filled(kStylesSaveFailedText, written.error().message));
  return nullptr;
}

}  // namespace

// Each row ties a command's contract type to its handler, so a new handler also has to be added
// here before the page can call it.
std::vector<CommandRow> image_command_rows() {
  return {typed_row<cmd::ImgInfo>(img_info), typed_row<cmd::ImgExif>(img_exif),
          typed_row<cmd::HdrProbe>(hdr_probe),
          typed_row<cmd::HdrPreview>(hdr_preview), typed_row<cmd::HdrPixels>(hdr_pixels),
          typed_row<cmd::EdImageStyles>(ed_image_styles),
          typed_row<cmd::EdImageStylesSave>(ed_image_styles_save)};
}

}  // namespace tw::app
