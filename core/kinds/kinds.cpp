/*
 * Maps a file name to a MIME type and content kind through a fixed table, and decides from the
 * name alone what Enter does with the file. Both lookups cut the name to its last path component
 * and ignore ASCII case. The Enter decision tries a short list of archive extensions first, then
 * the table, then a list of text extensions, and falls back to the desktop. No file is opened and
 * no state is kept, so the order of these steps is what settles a name that fits more than one.
 */
#include "core/kinds/kinds.h"

#include <algorithm>
#include <array>
#include <string>

#include "base/utf8.h"

namespace tw::kinds {

namespace {

// One extension, in lower case and without its dot, because lookups compare it with an already
// lowered name.
struct Row {
  std::string_view ext;
  std::string_view mime;
  ContentKind kind;
};

using K = ContentKind;
// Searched from the top, so the first row with an extension wins. The kind can't be derived from
// the MIME type: "dng" and "tif" share image/tiff but are Hdr and Image, and "hta" and "html"
// share text/html but are External and Html. Adding a row also changes what Enter does, since
// enter_target_of_name goes by the kind.
constexpr Row kTable[] = {
    {"png", "image/png", K::Image},
    {"jpg", "image/jpeg", K::Image},
    {"jpe", "image/jpeg", K::Image},
    {"jpeg", "image/jpeg", K::Image},
    {"gif", "image/gif", K::Image},
    {"bmp", "image/bmp", K::Image},
    {"webp", "image/webp", K::Image},
    {"ico", "image/x-icon", K::Image},
    {"tif", "image/tiff", K::Image},
    {"tiff", "image/tiff", K::Image},
    {"avif", "image/avif", K::Image},
    // Formats the web view cannot draw; the picture decoders read them.
    {"pnm", "image/x-portable-anymap", K::Image},
    {"pgm", "image/x-portable-anymap", K::Image},
    {"ppm", "image/x-portable-anymap", K::Image},
    {"tga", "image/x-tga", K::Image},
    {"qoi", "image/qoi", K::Image},
    {"ff", "image/x-farbfeld", K::Image},
    {"pcx", "image/vnd.zbrush.pcx", K::Image},
    {"dds", "image/vnd.ms-dds", K::Image},
    {"jxr", "image/jxr", K::Hdr},
    {"wdp", "image/jxr", K::Hdr},
    {"hdp", "image/jxr", K::Hdr},
    {"dng", "image/tiff", K::Hdr},
    {"hdr", "image/vnd.radiance", K::Hdr},
    {"exr", "image/x-exr", K::Hdr},
    {"psd", "image/vnd.adobe.photoshop", K::Hdr},
    {"heic", "image/heif", K::Hdr},
    {"heif", "image/heif", K::Hdr},
    {"mp3", "audio/mpeg", K::Audio},
    {"wav", "audio/wav", K::Audio},
    {"ogg", "audio/ogg", K::Audio},
    {"opus", "audio/ogg", K::Audio},
    {"m4a", "audio/mp4", K::Audio},
    {"aac", "audio/aac", K::Audio},
    {"wma", "audio/x-ms-wma", K::Audio},
    {"flac", "audio/flac", K::Audio},
    {"mp4", "video/mp4", K::Video},
    {"m4v", "video/mp4", K::Video},
    {"mov", "video/quicktime", K::Video},
    {"mkv", "video/x-matroska", K::Video},
    {"wmv", "video/x-ms-wmv", K::Video},
    {"avi", "video/x-msvideo", K::Video},
    {"mpg", "video/mpeg", K::Video},
    {"mpeg", "video/mpeg", K::Video},
    {"flv", "video/x-flv", K::Video},
    {"3gp", "video/3gpp", K::Video},
    {"webm", "video/webm", K::Video},
    {"ts", "video/mp2t", K::Video},
    {"m2ts", "video/mp2t", K::Video},
    {"pdf", "application/pdf", K::Pdf},
    {"htm", "text/html", K::Html},
    {"html", "text/html", K::Html},
    {"xhtml", "text/html", K::Html},
    {"svg", "image/svg+xml", K::Svg},
    {"md", "text/plain", K::Markdown},
    {"mdown", "text/plain", K::Markdown},
    {"markdown", "text/plain", K::Markdown},
    {"zip", "application/zip", K::Archive},
    {"cbz", "application/zip", K::Archive},
    {"jar", "application/zip", K::Archive},
    {"apk", "application/zip", K::Archive},
    {"docm", "application/zip", K::Archive},
    {"xlsm", "application/zip", K::Archive},
    {"pptm", "application/zip", K::Archive},
    {"rar", "application/vnd.rar", K::Archive},
    {"cbr", "application/vnd.rar", K::Archive},
    {"7z", "application/x-7z-compressed", K::Archive},
    {"tar", "application/x-tar", K::Archive},
    {"tgz", "application/x-compressed-tar", K::Archive},
    {"gz", "application/gzip", K::Archive},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", K::Office},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", K::Office},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation",
     K::Office},
    {"epub", "application/epub+zip", K::Epub},
    {"kdbx", "application/x-keepass2", K::Kdbx},
    {"exe", "application/vnd.microsoft.portable-executable", K::External},
    {"dll", "application/vnd.microsoft.portable-executable", K::External},
    {"scr", "application/vnd.microsoft.portable-executable", K::External},
    {"cpl", "application/vnd.microsoft.portable-executable", K::External},
    {"lnk", "application/x-ms-shortcut", K::External},
    {"url", "application/x-internet-shortcut", K::External},
    {"msi", "application/x-compound-storage", K::External},
    {"msp", "application/x-compound-storage", K::External},
    {"doc", "application/x-compound-storage", K::External},
    {"xls", "application/x-compound-storage", K::External},
    {"ppt", "application/x-compound-storage", K::External},
    {"cmd", "text/plain", K::External},
    {"bat", "text/plain", K::External},
    {"ps1", "text/plain", K::External},
    {"vbs", "text/plain", K::External},
    {"jse", "text/plain", K::External},
    {"wsf", "text/plain", K::External},
    {"js", "text/plain", K::External},
    {"hta", "text/html", K::External},
};

// Both slash forms separate components, so "/dir.png/file" gives "file" and the dot in the folder
// name can't pass for an extension. A name that ends in a separator gives an empty component.
std::string_view last_component(std::string_view name) {
  const auto sep = name.find_last_of("/\\");
  return sep == std::string_view::npos ? name : name.substr(sep + 1);
}

// The text after the last dot of the last component, when that dot is not its first character.
std::optional<std::string_view> extension(std::string_view name) {
  const std::string_view last = last_component(name);
  const auto dot = last.rfind('.');
  // A leading dot marks a hidden name rather than an extension: ".gitignore" has none. "x." does
  // have one, an empty one, which callers must tell apart from none.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return last.substr(dot + 1);
}

// Consulted only for names the table does not hold, so "ts" is absent here and stays a video. Keep
// the array size equal to the number of entries: a larger size would compile and pad the list with
// empty strings.
constexpr std::array<std::string_view, 31> kTextExtensions = {
    "c",    "h",    "rs",   "cs",   "go",   "kt",   "txt",   "log",   "csv",  "tsv", "ini",
    "cfg",  "xml",  "yml",  "rst",  "cpp",  "hpp",  "css",   "sql",   "jsx",  "tsx", "conf",
    "json", "toml", "yaml", "diff", "java", "scss", "jsonl", "patch", "swift"};

}  // namespace

std::optional<KindEntry> kind_by_extension(std::string_view name) {
  // The extension found below is a view into this string, so it must stay alive until the table
  // has been searched.
  const std::string lower = ascii_lowered(last_component(name));
  // The two whole-name endings must be tested before the single extension. Otherwise "x.tar.gz"
  // would match the row "gz" and become application/gzip, and "b.7z.001" would be looked up as
  // "001", which has no row.
  if (lower.ends_with(".7z.001")) return KindEntry{"application/x-7z-volume", K::Archive};
  if (lower.ends_with(".tar.gz")) return KindEntry{"application/x-compressed-tar", K::Archive};
  const auto ext = extension(lower);
  if (!ext) return std::nullopt;
  for (const auto& row : kTable)
    if (row.ext == *ext) return KindEntry{row.mime, row.kind};
  return std::nullopt;
}

std::string_view enter_target_text(EnterTarget target) {
  switch (target) {
    case EnterTarget::Viewer:
      return "viewer";
    case EnterTarget::Archive:
      return "archive";
    case EnterTarget::Desktop:
      return "windows";
  }
  // Reached only by a value outside the enumeration; it gets the same text as Desktop.
  return "windows";
}

EnterTarget enter_target_of_name(std::string_view name, bool in_archive) {
  // Archives are entered as folders only when the file is not itself inside an archive. A member
  // such as "a.zip" skips this block and goes to the desktop through its table kind.
  if (!in_archive) {
    if (ascii_lowered(name).ends_with(".7z.001")) return EnterTarget::Archive;
    if (auto ext = extension(name); ext && !ext->empty()) {
      // Narrower than the table's Archive kind: "cbz", "jar" and "docm" are not listed, so they go
      // on to the table and end at the desktop.
      static constexpr std::string_view kArchives[] = {"7z", "gz", "zip", "rar", "tar", "tgz"};
      if (std::ranges::find(kArchives, ascii_lowered(*ext)) != std::end(kArchives))
        return EnterTarget::Archive;
    }
  }
  // Depends on the order of ContentKind: Image to Markdown open in the viewer, Archive to External
  // go to the desktop. A new kind must be placed on the right side of Archive.
  if (auto entry = kind_by_extension(name))
    return entry->kind >= ContentKind::Archive ? EnterTarget::Desktop : EnterTarget::Viewer;
  const auto ext = extension(name);
  // No extension, an empty one ("x.") or one that is not valid UTF-8 can't name a text type, so
  // "Makefile" goes to the desktop.
  if (!ext || ext->empty() || !utf8_valid(*ext)) return EnterTarget::Desktop;
  return std::ranges::find(kTextExtensions, ascii_lowered(*ext)) != kTextExtensions.end()
             ? EnterTarget::Viewer
             : EnterTarget::Desktop;
}

}  // namespace tw::kinds
