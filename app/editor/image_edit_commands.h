#pragma once
// `img_export` and `img_edit_preview`: the image editor's edited picture written as a file
// through the save road (consent, backup, undo record, operation log) and rendered as a preview.

#include <string_view>
#include <vector>

#include "app/dispatch/call.h"
#include "core/imgedit/encode/encode.h"
#include "core/imgedit/ops/ops.h"

namespace tw::app::editor {

// The operation list of a call, read by its own reader.
struct ImageEditOps {
  std::vector<imgedit::Op> ops;
};

inline constexpr std::string_view kImageExportTag = "image-export";

std::vector<CommandRow> image_edit_rows();

}  // namespace tw::app::editor

namespace tw::app {

template <>
struct ArgValue<editor::ImageEditOps> {
  static Result<editor::ImageEditOps> read(const json& v);
};

template <>
struct ArgValue<imgedit::ExportFormat> {
  static Result<imgedit::ExportFormat> read(const json& v);
};

}  // namespace tw::app
