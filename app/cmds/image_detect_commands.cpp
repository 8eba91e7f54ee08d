/*
 * Answers the image editor's two detection requests by calling imgedit and repacking its results
 * as contract types. The area search resolves the path, reads the edit steps and applies them to
 * the loaded picture before searching, and the first failure ends the command. The corner search
 * opens no file and works on the grey values sent with the call.
 */
#include "app/cmds/image_detect_commands.h"

#include "app/cmds/locations.h"
#include "contract/image_detect.h"
#include "core/imgedit/corners/corners.h"
#include "core/imgedit/detect/detect.h"
#include "core/imgedit/info/info.h"
#include "core/imgedit/ops/ops.h"
#include "core/items/items.h"

namespace tw::app {

namespace {

Result<std::vector<DetectedArea>> img_detect(Call&, const cmd::ImgDetect::Args& args) {
  const std::string path = TW_TRY(local_path_of_text(args.src, items::kRemoteUnsupportedText));
  const auto ops = TW_TRY(imgedit::read_edit_ops(args.ops));
  const imgedit::DetectKinds kinds{args.faces, args.plates, args.text};
  std::vector<DetectedArea> out;
  // Asking for no kind gives an empty list without loading the picture, but a remote path or
  // unreadable steps are still refused above.
  if (!kinds.faces && !kinds.plates && !kinds.text) return out;
  // The areas are found in the picture as the user sees it, after every step.
  auto picture = TW_TRY(imgedit::load_image_for_edit(path));
  picture = TW_TRY(imgedit::apply_edit_ops(std::move(picture), ops));
  for (auto& a : TW_TRY(imgedit::detect_faces_and_plates(picture, kinds)))
    out.push_back({std::move(a.kind), a.x, a.y, a.w, a.h});
  return out;
}

Result<std::optional<std::vector<DocumentCorner>>> img_document_detect(
    Call&, const cmd::ImgDocumentDetect::Args& args) {
  const auto corners = imgedit::detect_document_corners(args.width, args.height, args.gray);
  // Finding no corners is a success that holds no value, which the page receives as null.
  if (!corners) return std::optional<std::vector<DocumentCorner>>();
  std::vector<DocumentCorner> out;
  for (const auto& p : *corners) out.push_back({p.x, p.y});
  return std::optional<std::vector<DocumentCorner>>(std::move(out));
}

}  // namespace

std::vector<CommandRow> image_detect_command_rows() {
  return {typed_row<cmd::ImgDetect>(img_detect),
          typed_row<cmd::ImgDocumentDetect>(img_document_detect)};
}

}  // namespace tw::app
