/*
 * Takes a source from the open gate to a written output by the first road that fits: plain copy,
 * frame cut, or decode and encode. The gate's open file serves whichever road is taken, so the
 * path is not opened a second time here. Both functions that cut frames rely on `plan_mp3_cut` for
 * a leading frame and a list of slices into the source bytes. `commit_output` is a separate last
 * step, run by the caller once the output is finished.
 */
#include "core/media/audio/export.h"

#include <cerrno>

#include "base/utf8.h"
#include "core/kinds/gate.h"
#include "core/media/audio/mp3_cut.h"
#include "core/picture/read_errors.h"
#include "platform/fs.h"

namespace tw::media::audio {

namespace {

// The whole of an open file, read through positioned reads of the size it had when checked.
Result<std::string> read_whole(const platform::File& file, std::uint64_t size) {
  std::string data;
  data.resize(size);
  std::uint64_t done = 0;
  while (done < size) {
    auto got = file.read_at(done, std::span<char>(data.data() + done, size - done));
    if (!got) return fail(got.error());
    // Nothing more to read although `done` is below `size`: the file has shrunk since it was
    // checked. Without the break the loop would never end.
    if (*got == 0) break;
    done += *got;
  }
  // Drops the zero bytes that `resize` put where nothing was read.
  data.resize(done);
  return data;
}

std::string replace_braces(std::string_view pattern, std::string_view value) {
  const auto at = pattern.find("{}");
  if (at == std::string_view::npos) return std::string(pattern);
  std::string out(pattern.substr(0, at));
  out += value;
  out += pattern.substr(at + 2);
  return out;
}

}  // namespace

std::string extension_lower(std::string_view path) {
  const auto slash = path.rfind('/');
  // Cutting at the slash first keeps a dot in a folder name out: "/a.b/c" has no extension.
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
  // Made valid first; the lower-casing below then touches no byte from 0x80 up, so multi-byte
  // characters stay whole.
  std::string ext = utf8_lossy(name.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

std::string audio_output_ext(ExportFormat format, std::string_view source) {
  switch (format) {
    case ExportFormat::Mp3:
      return "mp3";
    case ExportFormat::M4a:
      return "m4a";
    case ExportFormat::Wav:
      return "wav";
    default:
      return extension_lower(source);
  }
}

Result<std::string> trim_mp3_frames(std::string_view data, const std::vector<TimeRange>& ranges) {
  auto cut = detail::plan_mp3_cut(data, ranges);
  if (!cut) return fail(cut.error());
  std::string out = cut->info_frame;
  out.reserve(out.size() + cut->bytes);
  for (const auto& [offset, length] : cut->slices) out.append(data.substr(offset, length));
  return out;
}

Result<void> export_audio(std::string_view source, const ExportSpec& spec, ExportFormat format,
                          std::string_view output) {
  auto checked = kinds::check_open_format(source, {kinds::ContentKind::Audio});
  if (!checked) return fail(checked.error());
  const std::string s = extension_lower(source);
  const std::string o = audio_output_ext(format, source);

  if (!spec.reencode && o == s && spec.ranges.empty()) {
    auto out = platform::File::create_or_truncate(output);
    if (!out) return fail(std::string(kCannotCopyText) + out.error().message);
    auto copied = platform::copy_file_data(checked->file, *out);
    if (!copied) return fail(std::string(kCannotCopyText) + copied.error().message);
    auto closed = out->close();
    if (!closed) return fail(std::string(kCannotCopyText) + closed.error().message);
    return {};
  }

  // Ranges are not empty here: the whole-file case was copied above.
  if (!spec.reencode && o == "mp3" && s == "mp3") {
    auto data = read_whole(checked->file, checked->size);
    if (!data) return fail(picture::fmt_read_error(data.error()));
    // Planned before the output is created, so a refused cut does not empty an existing file.
    auto cut = detail::plan_mp3_cut(*data, spec.ranges);
    if (!cut) return fail(cut.error());
    auto out = platform::File::create_or_truncate(output);
    if (!out) return fail(picture::fmt_write_error(out.error()));
    auto w = out->write_all(cut->info_frame);
    for (const auto& [offset, length] : cut->slices) {
      // `w` starts as the info frame's result, so a failure there skips the slices too.
      if (!w) break;
      w = out->write_all(std::string_view(*data).substr(offset, length));
    }
    if (!w) return fail(picture::fmt_write_error(w.error()));
    auto closed = out->close();
    if (!closed) return fail(picture::fmt_write_error(closed.error()));
    return {};
  }

  DecodeFormat code;
  if (o == "mp3")
    code = DecodeFormat::Mp3;
  else if (o == "m4a")
    code = DecodeFormat::Aac;
  else if (o == "wav")
    code = DecodeFormat::Wav;
  else
    return fail(replace_braces(kNoExportFormatText, o));
  // Hands over the open file, so `checked->file` must not be used afterwards.
  return decode_audio_mf(std::move(checked->file), output, code, spec.ranges, spec.kbps);
}

Result<CommittedOutput> commit_output(std::string_view temporary, std::string_view destination,
                                      const output::ConfirmedTarget& replace) {
  TW_TRY(output::safe_replace_output(replace, temporary, destination));
  CommittedOutput c;
  c.path = utf8_lossy(destination);
  // The file is already in place, so a failed size lookup is no error and leaves `bytes` at 0.
  if (auto st = platform::stat_path(destination, false)) c.bytes = st->size;
  return c;
}

}  // namespace tw::media::audio
