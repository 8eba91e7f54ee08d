#pragma once
// The edited picture written as a file (the editor's export) and rendered as a bounded preview:
// the source decoded, the operation list applied, the result encoded, written beside the output
// and put in its place by the save road.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/imgedit/encode/encode.h"
#include "core/imgedit/ops/ops.h"
#include "core/output/placement.h"
#include "core/picture/picture.h"

namespace tw::imgedit {

inline constexpr std::string_view kHdrSourceOnlyText = "只有 EXR / Radiance 原圖可以存回 HDR 格式";
inline constexpr std::string_view kLayersLastText = "圖層必須在所有步驟之後";
inline constexpr std::string_view kExportWriteFailedText = "無法寫入:{}";
inline constexpr std::uint32_t kEditPreviewEdge = 1600;

struct ExportRequest {
  std::string src;  // normalised local paths
  std::string out;
  std::span<const Op> ops;
  ExportFormat format = ExportFormat::Png;
  unsigned quality = 90;
  output::ReplaceArg replace;
  std::optional<std::string> tw;  // the page's re-editable objects, kept only in a PSD
};

struct ExportResult {
  std::string path;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t bytes = 0;
};

// Checks the destination ("EXISTS:" / "CHANGED:"), loads, edits and encodes, writes the bytes
// into a scratch folder beside the output and places them; the scratch folder goes in every case.
Result<ExportResult> export_image(const ExportRequest& request);

// The file bytes of the edited picture in the format (the PSD with its layers), with its size.
struct Encoded {
  std::string bytes;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
Result<Encoded> encode_edited(picture::Picture source, std::span<const Op> ops,
                              ExportFormat format, unsigned quality,
                              std::optional<std::string_view> tw);

// The preview answer: width and height (u32 little-endian each), then a PNG of the edited
// picture within kEditPreviewEdge on each side. A list ending with a document correction larger
// than that computes the correction at the reduced size directly.
Result<std::string> render_edit_preview(picture::Picture source, std::span<const Op> ops);

}  // namespace tw::imgedit
