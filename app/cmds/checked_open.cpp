#include "app/cmds/checked_open.h"

#include "base/json.h"
#include "contract/checked_open.h"
#include "core/fs/place.h"
#include "core/items/items.h"
#include "core/kinds/gate.h"
#include "core/textlist/source.h"
#include "core/vpath/vpath.h"

namespace tw::app {

namespace {

using kinds::ContentKind;

// The formats of a kind the editor's views take; a kind not listed answers null.
bool editor_takes(ContentKind kind, std::string_view mime) {
  switch (kind) {
    case ContentKind::Image:
      return mime == "image/png" || mime == "image/gif" || mime == "image/bmp" ||
             mime == "image/jpeg" || mime == "image/webp";
    case ContentKind::Video:
      return mime == "video/mp4" || mime == "video/x-ms-wmv" || mime == "video/quicktime" ||
             mime == "video/x-msvideo" || mime == "video/x-matroska";
    case ContentKind::Hdr:
    case ContentKind::Audio:
    case ContentKind::Pdf:
    case ContentKind::Office:
      return true;
    default:
      return false;
  }
}

std::optional<std::string> kind_answer(const std::optional<ContentKind>& kind) {
  if (!kind) return std::nullopt;
  return std::string(kinds::content_kind_name(*kind));
}

Result<std::optional<std::string>> checked_open(Call&, const cmd::CheckedOpen::Args& args) {
  const bool for_editor = args.for_editor;
  // Spaces around the path are dropped before it is read.
  const std::string_view text = args.path.text;
  const auto first = text.find_first_not_of(" \t\r\n");
  const std::string_view trimmed =
      first == std::string_view::npos
          ? std::string_view()
          : text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
  const fs::Place place = fs::Place::parse(trimmed);
  if (place.on_server()) return fail(std::string(items::kRemoteUnsupportedText));
  // An open remote view is named by its pseudo-path; the viewer checks it through the view.
  if (!for_editor && trimmed.starts_with(textlist::kRemoteViewPrefix))
    return kind_answer(TW_TRY(kinds::open_for_view(trimmed)));
  // Anything but a plain local path (an archive member, a relative text) is refused as the gate
  // refuses a file it cannot open, but only once the name claims a kind.
  std::string local = place.normal;
  if (place.in_archive() || !vpath::is_posix_form(local)) {
    if (!kinds::kind_by_extension(local)) return std::optional<std::string>();
    return fail(std::string(kOpenFormatRefusedText));
  }
  if (for_editor) return kind_answer(TW_TRY(editor_kind_probe(local)));
  return kind_answer(TW_TRY(kinds::open_for_view(local)));
}

}  // namespace

Result<std::optional<ContentKind>> editor_kind_probe(std::string_view path) {
  const auto claimed = kinds::kind_by_extension(path);
  if (!claimed) return std::optional<ContentKind>();
  auto opened = kinds::open_regular_file(path);
  if (!opened || platform::open_for_writing_elsewhere(opened->file) == true ||
      !kinds::sniff_opened_file(std::move(*opened), *claimed))
    return fail(kinds::open_refusal_message(path));
  if (!editor_takes(claimed->kind, claimed->mime)) return std::optional<ContentKind>();
  return std::optional<ContentKind>(claimed->kind);
}

std::vector<CommandRow> checked_open_command_rows() {
  return {typed_row<cmd::CheckedOpen>(checked_open)};
}

}  // namespace tw::app
