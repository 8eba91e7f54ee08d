/*
 * Makes a PNG from the icon of a program, icon file or shortcut. extract_program_icon chooses by
 * file extension, follows a shortcut one step, gets icon file bytes directly or out of an
 * executable, and hands them to png_of_icon_file. Files are opened through open_walked, which goes
 * folder by folder from the root to a regular file on a fixed volume; FileIconBytes then keeps
 * reads within the size found at opening. Cancelling gives none, just like a missing icon.
 */
#include "core/file_icons/program_icon.h"

#include <algorithm>

#include "base/utf8.h"
#include "core/file_icons/icon_formats.h"
#include "core/kinds/gate.h"
#include "core/thumbs/image.h"
#include "platform/mounts.h"
#include "platform/path_handle.h"

namespace tw::file_icons {

namespace {

// The walk holds one handle per folder, so this also bounds the handles one path can take.
constexpr std::size_t kMaxFolderLevels = 128;

// Exact reads of an opened file, each asking the cancel check first.
class FileIconBytes final : public IconBytes {
 public:
  // File and token are kept by reference and must outlive this reader.
  FileIconBytes(const platform::File& file, std::uint64_t size, const CancelToken& cancel)
      : file_(file), size_(size), cancel_(cancel) {}
  std::uint64_t size() const override { return size_; }
  std::optional<std::string> read(std::uint64_t offset, std::uint64_t n) override {
    if (cancel_.cancelled() || offset > size_ || n > size_ - offset) return std::nullopt;
    std::string out(static_cast<std::size_t>(n), '\0');
    // A read may return fewer bytes than asked, so it is repeated. Zero bytes before the end, as
    // when the file has shrunk since its size was taken, gives none, not a padded result.
    for (std::size_t got = 0; got < out.size();) {
      auto step = file_.read_at(offset + got, std::span(out.data() + got, out.size() - got));
      if (!step || *step == 0) return std::nullopt;
      got += *step;
    }
    return out;
  }

 private:
  const platform::File& file_;
  std::uint64_t size_;
  const CancelToken& cancel_;
};

// Empty pieces are kept: "a//b" gives "a", "" and "b", which lets callers refuse or drop doubled
// separators. The views point into `text`.
std::vector<std::string_view> split_names(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = text.find_first_of(separators, at);
    out.push_back(text.substr(at, end == std::string_view::npos ? end : end - at));
    if (end == std::string_view::npos) return out;
    at = end + 1;
  }
}

std::optional<FixedDriveFile> open_walked(std::string_view path, const CancelToken& cancel,
                                          bool keep_folders) {
  if (path.size() < 2 || path.front() != '/' || cancel.cancelled()) return std::nullopt;
  const auto volumes = platform::list_volumes_recent();
  // Decided from the path text before the first open, so a path on another kind of volume is not
  // touched.
  if (!volumes || !on_fixed_volume(path, *volumes)) return std::nullopt;
  const auto names = split_names(path.substr(1), "/");
  if (names.size() - 1 > kMaxFolderLevels) return std::nullopt;
  // A doubled or trailing slash leaves an empty name. A ".." could lead off the volume that was
  // just checked by text.
  for (auto name : names)
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string_view::npos)
      return std::nullopt;
  FixedDriveFile out;
  auto root = platform::open_root_handle();
  if (!root) return std::nullopt;
  // The root comes first, so folders.back() is the parent of the next name throughout the walk.
  out.folders.push_back(std::move(*root));
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    if (cancel.cancelled()) return std::nullopt;
    auto folder = platform::open_handle_at(out.folders.back(), names[i]);
    if (!folder) return std::nullopt;
    auto owner = platform::ownership_of(*folder);
    if (!owner || !owner->is_dir()) return std::nullopt;
    out.folders.push_back(std::move(*folder));
  }
  // The file itself is pinned first and opened only when it is a regular file, so a pipe or a
  // device under the name is never opened (that could block or act on the device).
  auto pinned = platform::open_handle_at(out.folders.back(), names.back());
  if (!pinned) return std::nullopt;
  auto owner = platform::ownership_of(*pinned);
  if (!owner || !owner->is_regular()) return std::nullopt;
  // Made from the pinned handle, not by opening the name again, which might lead to another file
  // by now.
  auto file = platform::reopen_for_reading(*pinned);
  if (!file || cancel.cancelled()) return std::nullopt;
  auto st = file->stat();
  if (!st || !st->is_regular()) return std::nullopt;
  auto checked = kinds::sniff_handle_for_path(path, platform::OpenedFile{std::move(*file), *st});
  if (!checked) return std::nullopt;
  out.file = std::move(checked->file);
  out.size = checked->size;
  // When kept, the folder handles stay open for as long as the result lives.
  if (!keep_folders) out.folders.clear();
  return out;
}

std::optional<std::string> png_of_icon_file(std::string_view ico, std::uint32_t size,
                                            const CancelToken& cancel) {
  // The last look at the token: decoding and encoding are not given it.
  if (cancel.cancelled()) return std::nullopt;
  auto image = decode_icon_file(ico, size);
  if (!image) return std::nullopt;
  auto png = thumbs::encode_png(*image);
  if (!png) return std::nullopt;
  return std::move(*png);
}

}  // namespace

// The longest mount path holding `path` wins. With "/" and "/mnt/usb", "/mnt/usb/a.exe" belongs to
// the second, but "/mnt/usb2/a.exe" to "/". With no match the answer is false.
bool on_fixed_volume(std::string_view path, const std::vector<platform::Volume>& volumes) {
  const platform::Volume* best = nullptr;
  for (const auto& v : volumes) {
    const std::string_view m = v.path;
    const bool holds = m == "/" || path == m || (path.starts_with(m) && path[m.size()] == '/');
    if (holds && (!best || m.size() > best->path.size())) best = &v;
  }
  return best && best->kind == platform::VolumeKind::fixed;
}

std::optional<IconSourceKind> icon_source_kind(std::string_view path) {
  const auto slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "." || name == ".." || !utf8_valid(name)) return std::nullopt;
  const auto dot = name.rfind('.');
  // A leading dot does not start an extension, so a file named ".exe" is no source.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string ext = ascii_lowered(name.substr(dot + 1));
  if (ext == "exe") return IconSourceKind::Exe;
  if (ext == "dll") return IconSourceKind::Dll;
  if (ext == "scr") return IconSourceKind::Scr;
  if (ext == "cpl") return IconSourceKind::Cpl;
  if (ext == "ico") return IconSourceKind::Ico;
  if (ext == "lnk") return IconSourceKind::Lnk;
  return std::nullopt;
}

std::optional<FixedDriveFile> open_fixed_drive_file(std::string_view path,
                                                    const CancelToken& cancel) {
  return open_walked(path, cancel, true);
}

std::optional<FixedDriveFile> open_fixed_drive_file_only(std::string_view path,
                                                         const CancelToken& cancel) {
  return open_walked(path, cancel, false);
}

std::optional<std::string> resolve_lnk_path(std::string_view folder, std::string_view text) {
  // Six of these cannot stand in a Windows file name, and % marks a variable that is not expanded
  // here. The length 8 keeps the zero byte in the set.
  if (text.empty() || text.find_first_of(std::string_view("<>\"|?*%\0", 8)) != std::string::npos)
    return std::nullopt;
  if (text.front() == '/') return std::string(text);
  if (folder.empty() || folder.front() != '/') return std::nullopt;
  std::vector<std::string_view> parts;
  for (auto name : split_names(folder.substr(1), "/"))
    if (!name.empty()) parts.push_back(name);
  // Both slashes separate: folder "/d/app" with "..\res\x.ico" gives "/d/res/x.ico". A text such
  // as "C:\x.ico" gives none because of its colon.
  for (auto name : split_names(text, "/\\")) {
    if (name == ".") continue;
    if (name == "..") {
      // A ".." at the root stays at the root.
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    // An empty name is a leading root separator ("\x") or a doubled one.
    if (name.empty() || name.find(':') != std::string_view::npos) return std::nullopt;
    parts.push_back(name);
  }
  std::string out;
  for (auto p : parts) out.append("/").append(p);
  return out.empty() ? std::string("/") : out;
}

std::optional<std::string> extract_program_icon(std::string_view path, std::uint32_t size,
                                                const CancelToken& cancel) {
  const std::uint32_t edge = std::clamp<std::uint32_t>(size, 16, 64);
  // Checked before opening, so paths of other kinds cost no disk access.
  auto kind = icon_source_kind(path);
  if (!kind) return std::nullopt;
  auto opened = open_fixed_drive_file(path, cancel);
  if (!opened) return std::nullopt;
  std::int32_t index = 0;
  if (*kind == IconSourceKind::Lnk) {
    // Confined to this block, as it refers to the file in `opened`, which is replaced below.
    FileIconBytes link(opened->file, opened->size, cancel);
    const auto head = link.read(0, std::min(opened->size, kShortcutReadBytes));
    if (!head) return std::nullopt;
    const auto source = shortcut_icon_source(*head);
    if (!source) return std::nullopt;
    // The minimum of 1 keeps the slash for a file right under the root: "/a.lnk" gives "/",
    // "/d/a.lnk" gives "/d".
    const std::string folder(path.substr(0, std::max<std::size_t>(path.rfind('/'), 1)));
    const auto target = resolve_lnk_path(folder, source->path);
    if (!target) return std::nullopt;
    // Shortcuts are not followed further than one step.
    kind = icon_source_kind(*target);
    if (!kind || *kind == IconSourceKind::Lnk) return std::nullopt;
    opened = open_fixed_drive_file_only(*target, cancel);
    if (!opened) return std::nullopt;
    index = source->index;
  }
  FileIconBytes bytes(opened->file, opened->size, cancel);
  std::optional<std::string> ico;
  if (*kind == IconSourceKind::Ico) {
    // Refused before the read, since the file's size decides how much memory is taken.
    if (opened->size > kMaxIconFileBytes) return std::nullopt;
    ico = bytes.read(0, opened->size);
  } else {
    // `index` is still 0 unless a shortcut set it, so a program named directly gives its first
    // group.
    ico = executable_icon_file(bytes, index, edge);
  }
  if (!ico) return std::nullopt;
  return png_of_icon_file(*ico, edge, cancel);
}

}  // namespace tw::file_icons
