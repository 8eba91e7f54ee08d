/*
 * Writes or previews an edited picture for the image editor. The two readers turn JSON arguments
 * into an operation list and an export format, and their errors become the argument refusals of
 * the call. Both handlers first refuse a repeated key and a remote source. The export then runs
 * inside the shared one-output frame, which handles backup, log line and undo record, while the
 * preview renders in memory and answers with bytes.
 */
#include "app/editor/image_edit_commands.h"

#include <fmt/format.h>

#include "app/editor/frame.h"
#include "app/editor/pdf_commands.h"
#include "app/state/app_state.h"
#include "app/state/managed.h"
#include "contract/image_edit.h"
#include "core/imgedit/export/export.h"
#include "core/imgedit/info/info.h"
#include "core/oplog/oplog.h"
#include "core/output/placement.h"

namespace tw::app {

Result<editor::ImageEditOps> ArgValue<editor::ImageEditOps>::read(const json& v) {
  return editor::ImageEditOps{TW_TRY(imgedit::read_edit_ops(v))};
}

Result<imgedit::ExportFormat> ArgValue<imgedit::ExportFormat>::read(const json& v) {
  if (!v.is_string()) return fail(invalid_type(v, "a string"));
  if (auto f = imgedit::export_format_named(v.get_ref<const std::string&>())) return *f;
  std::string names;
  for (std::size_t i = 0; i < imgedit::kExportFormatNames.size(); ++i)
    names += fmt::format("{}`{}`", i ? ", " : "", imgedit::kExportFormatNames[i]);
  // Lists the accepted names in table order, each in backquotes, so the caller learns the choices
  // from the refusal.
  return fail("unknown variant, expected one of " + names);
}

}  // namespace tw::app

namespace tw::app::editor {

namespace {

// A key given twice in the body's operation list is refused as its reader would refuse it.
Result<void> refuse_repeated_key(const Call& call) {
  // Must run before any work, since the parsed arguments no longer show that a key came twice.
  if (!call.repeated_key) return {};
  return fail(fmt::format("invalid args `ops` for command `{}`: {}", call.command, *call.repeated_key));
}

Result<ImageExported> img_export(Call& call, const cmd::ImgExport::Args& args) {
  TW_TRY(refuse_repeated_key(call));
  // The path guard of the command frame has already refused a remote source or output and an
  // output in a settings folder, before anything below may make a backup.
  const std::string src = TW_TRY(require_local_path_text(args.src));
  const std::string out = TW_TRY(check_output_path(args.out));
  // A missing consent becomes the explicit absent value. The frame reads that as a new file: no
  // replacement is logged, and success leaves an undo record.
  const output::ReplaceArg consent = args.replace.value_or(output::ReplaceArg::absent());
  auto result = write_one_output(
      call, kImageExportTag, out, consent, args.backup.value_or(false), output::BackupRule::Media,
      [&] {
        // Consent goes to the exporter as well as to the frame. The frame uses it for backup and
        // logging, the exporter for deciding about an existing output.
        return imgedit::export_image(
            {src, out, args.ops.ops, args.format, args.quality, consent, args.tw});
      });
  if (!result) return std::unexpected(std::move(result.error()));
  return ImageExported{result->path, result->width, result->height, result->bytes};
}

Result<shell::BytesReply> img_edit_preview(Call& call, const cmd::ImgEditPreview::Args& args) {
  TW_TRY(refuse_repeated_key(call));
  const std::string src = TW_TRY(require_local_path_text(args.src));
  picture::Picture source = TW_TRY(imgedit::load_image_for_edit(src));
  std::string bytes = TW_TRY(imgedit::render_edit_preview(std::move(source), args.ops.ops));
  return shell::BytesReply{"application/octet-stream", std::move(bytes)};
}

}  // namespace

std::vector<CommandRow> image_edit_rows() {
  return {typed_row<cmd::ImgExport>(img_export), typed_row<cmd::ImgEditPreview>(img_edit_preview)};
}

}  // namespace tw::app::editor
