#pragma once
// The editor's PDF tools: `pdf_info` reads a file's facts; the others write
// a new file through the one frame every PDF output takes (output and source checks, the backup
// of a replaced file, the document work, the operation note, the undo record of a new file, the
// removal of a failed call's backup). Passwords are read into wiped memory and wiped from the
// request as soon as the arguments are read.

#include <vector>

#include "app/dispatch/args.h"
#include "app/dispatch/dispatcher.h"
#include "base/secret_text.h"
#include "core/output/placement.h"
#include "core/pdf/split.h"

namespace tw::app {

template <>
struct ArgValue<SecretText> {
  static Result<SecretText> read(const json& v);
};

template <>
struct ArgValue<output::ReplaceArg> {
  static Result<output::ReplaceArg> read(const json& v);
};

template <>
struct ArgValue<pdf::SplitMode> {
  static Result<pdf::SplitMode> read(const json& v);
};

}  // namespace tw::app

namespace tw::app::editor {

// The operation-log tags of the tools.
inline constexpr std::string_view kPdfSetInfoTag = "pdf-set-info";
inline constexpr std::string_view kPdfMergeTag = "pdf-merge";
inline constexpr std::string_view kPdfAssembleTag = "pdf-assemble";
inline constexpr std::string_view kPdfSplitTag = "pdf-split";
inline constexpr std::string_view kPdfNumberTag = "pdf-number";
inline constexpr std::string_view kPdfProtectTag = "pdf-protect";
inline constexpr std::string_view kPdfUnlockTag = "pdf-unlock";
inline constexpr std::string_view kPdfOptimizeTag = "pdf-optimize";
inline constexpr std::string_view kPdfStampTag = "pdf-stamp";
inline constexpr std::string_view kPdfOverlayTag = "pdf-overlay";
inline constexpr std::string_view kPdfImagesTag = "pdf-images";

inline constexpr std::string_view kMergeNeedsTwoText = "至少要選兩個 PDF";

// Overwrites every password of a PDF tool's request body ("password", "source.password",
// "sources[].password") with zeros.
void wipe_pdf_passwords(json& body) noexcept;

std::vector<CommandRow> pdf_tool_rows();

}  // namespace tw::app::editor
