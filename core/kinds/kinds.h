#pragma once
// The extension table: the content kind and MIME type of a file name, and what pressing Enter
// on a file does with it.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tw::kinds {

// The content kinds in their fixed order.
enum class ContentKind : std::uint8_t {
  Image,
  Hdr,
  Audio,
  Video,
  Pdf,
  Html,
  Svg,
  Markdown,
  Archive,
  Office,
  Epub,
  Kdbx,
  External,
};

struct KindEntry {
  std::string_view mime;
  ContentKind kind;
  bool operator==(const KindEntry&) const = default;
};

// By the extension of the last component (ASCII case ignored); names ending in ".7z.001" and
// ".tar.gz" are recognised whole. None for a name the table does not hold.
std::optional<KindEntry> kind_by_extension(std::string_view name);

// What Enter does with a file: open it in the built-in viewer, try it as a folder, or hand it to
// the desktop.
enum class EnterTarget : std::uint8_t { Viewer, Archive, Desktop };
std::string_view enter_target_text(EnterTarget target);  // "viewer", "archive", "windows"

EnterTarget enter_target_of_name(std::string_view name, bool in_archive);

}  // namespace tw::kinds
