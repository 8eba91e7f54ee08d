/*
 * Serves the commands that save a PDF's pages as pictures, save Markdown and recognise the text in
 * a picture, and lists them as rows for dispatch. A picture export runs as begin, then page calls,
 * then finish. The batch id returned by begin ties those calls together through one process-wide
 * table, which also matches the calling window. Finished and abandoned batches both pass through
 * end_batch, which writes the undo record or removes the unused folder. The OCR commands send a
 * request to a worker and convert its reply, with failures reported as short tags.
 */
#include "app/editor/pdf_pictures.h"

#include <fmt/format.h>

#include <cmath>

#include "app/contract/contract_support.h"
#include "app/editor/frame.h"
#include "app/editor/page_images.h"
#include "app/editor/support.h"
#include "app/state/app_state.h"
#include "app/state/managed.h"
#include "base/io_kind.h"
#include "base/utf8.h"
#include "core/oplog/oplog.h"
#include "core/output/placement.h"
#include "core/vpath/vpath.h"
#include "platform/fs.h"

namespace tw::app::editor {

namespace {

// A function-local static, built on first use, so that the begin, page and finish calls all look
// in the same table.
PageImageBatches& batches() {
  static PageImageBatches table;
  return table;
}

// Gives an empty string when the call has no context or no AppState; the journalling calls receive
// that value as it is.
std::string data_dir_of(const Call& call) {
  if (!call.context) return {};
  auto state = call.context->states.get<AppState>();
  return state ? (*state)->data_dir : std::string();
}

// Null when the call has no context or no operation log is registered.
oplog::OperationLog* log_of(const Call& call) {
  if (!call.context) return nullptr;
  auto log = call.context->states.get<oplog::OperationLog>();
  return log ? log->get() : nullptr;
}

// What a finish does with a batch: its files become one undo record; a batch that wrote nothing
// takes its empty folder away again (a folder that is not empty stays).
std::uint64_t end_batch(const Call& call, const PageImageBatch& batch) {
  if (batch.written.empty()) {
    const auto slash = batch.dir.rfind('/');
    // The parent is opened first and the folder removed by name inside it: "/work/Report pages"
    // opens "/work" and removes "Report pages". A slash at 0 means the parent is the root, where
    // substr would give an empty path. Failure is ignored, so the folder then simply stays.
    if (auto parent = platform::open_folder_without_links(slash == 0 ? "/" : batch.dir.substr(0, slash)))
      (void)platform::remove_dir_at(*parent, batch.dir.substr(slash + 1));
    return 0;
  }
  output::journal_created_folder(data_dir_of(call), kPageImagesLabel, batch.dir, batch.written,
                                 log_of(call));
  return batch.written.size();
}

// Batches whose page went away without finishing end here, so their files keep an undo record.
void end_abandoned(const Call& call) {
  // Taking batches also drops them from the table, so each is ended once; the file counts have no
  // reader here.
  for (const auto& batch : batches().take_abandoned()) (void)end_batch(call, batch);
}

// Checks the folder, format and page count before creating anything, so a refused begin leaves no
// folder and no table entry.
Result<PageImageBatchStart> pdf_images_begin(Call& call, const cmd::PdfImagesBegin::Args& args) {
  const std::string_view parent_text = vpath::trim_spaces(args.parent);
  // A folder that holds a settings folder is refused as well as one inside it.
  const std::string parent = TW_TRY(check_output_path(parent_text, OutputKind::File));
  // Links are followed, so a link to a folder is accepted as the parent.
  auto st = platform::stat_path(parent, /*follow_links=*/true);
  if (!parent.starts_with('/') || !st || !st->is_dir())
    return fail(std::string(kChoosePictureFolderText));
  const PageImageFormat format = TW_TRY(page_image_format(args.format));
  if (args.total < 1 || args.total > kPageImageMaxTotal) return fail(std::string(kNoPagesText));
  // Runs only once the arguments have passed.
  end_abandoned(call);
  // The answer must carry this path, because the name can differ from the stem: a second "Report"
  // export gets "Report pages (2)".
  std::string dir = TW_TRY(create_page_image_folder(parent, args.stem, "pages"));
  PageImageBatch batch{call.window, dir, args.stem, args.total, format, {}, {}};
  const std::uint64_t id = batches().begin(std::move(batch));
  return PageImageBatchStart{id, std::move(dir)};
}

// Abandoned batches are swept before the lookup, so a page that arrives after its own batch has
// idled out gets the "ended" text instead of reviving it.
Result<std::nullptr_t> pdf_images_page(Call& call, const cmd::PdfImagesPage::Args& args) {
  end_abandoned(call);
  auto batch = batches().find(args.batch, call.window);
  if (!batch) return fail(std::string(kBatchEndedText));
  // Pages count from 1: with a total of 12, both 0 and 13 are refused.
  if (args.page == 0 || args.page > batch->total) return fail(std::string(kPageOutOfRangeText));
  std::string path = TW_TRY(
      write_page_image(batch->dir, batch->stem, args.data, args.page, batch->total, batch->format));
  // Finished meanwhile: the file stands, but no undo record will name it.
  if (!batches().add_written(args.batch, call.window, std::move(path)))
    return fail(std::string(kBatchEndedText));
  return nullptr;
}

Result<std::uint64_t> pdf_images_finish(Call& call, const cmd::PdfImagesFinish::Args& args) {
  auto batch = batches().finish(args.batch, call.window);
  // An unknown id, another window's batch or a second finish answers 0 rather than an error, so
  // repeating the call does no harm.
  if (!batch) return 0;
  return end_batch(call, *batch);
}

// Writes first and journals afterwards, so a failed write leaves no undo record.
Result<std::nullptr_t> pdf_save_markdown(Call& call, const cmd::PdfSaveMarkdown::Args& args) {
  const std::string_view out_text = vpath::trim_spaces(args.out);
  const std::string out = TW_TRY(check_output_path(out_text, OutputKind::File));
  // The trailing slash is looked for in the typed text, so "x.md/" is refused whatever form the
  // checked path takes.
  if (!out.starts_with('/') || out_text.ends_with('/') || !is_markdown_file_name(out))
    return fail(std::string(kChooseMarkdownPathText));
  auto written = output::write_new_file(out, args.markdown);
  if (!written) {
    // Only a name clash gets its own wording; other write errors pass through unchanged.
    if (written.error().is(io_kind::kAlreadyExists)) return fail(std::string(kPageImageExistsText));
    return std::unexpected(std::move(written.error()));
  }
  const std::string created[] = {out};
  output::journal_created_files(data_dir_of(call),
                                args.image.value_or(false) ? kImageMarkdownLabel : kPdfMarkdownLabel,
                                created, log_of(call));
  return nullptr;
}

// A float as the shortest decimal that reads back as it, so 12.3 is not sent as 12.300000190.
double shown(float f) {
  // JSON has no form for NaN or infinity, so 0 stands in.
  if (!std::isfinite(f)) return 0;
  return std::stod(fmt::format("{}", f));
}

// Fills in the optional arguments: words and red removal default to off, layout to an empty
// string.
Result<std::vector<PdfOcrLine>> pdf_ocr_page(Call&, const cmd::PdfOcrPage::Args& args) {
  ocr::PageRequest request;
  request.jpeg = args.jpeg;
  request.language = args.language;
  request.include_words = args.include_words.value_or(false);
  request.layout = args.layout.value_or("");
  request.no_red = args.no_red.value_or(false);
  return recognise_page(request);
}

Result<PdfOcrCapabilities> pdf_ocr_capabilities(Call&, const cmd::PdfOcrCapabilities::Args&) {
  return ocr_capabilities();
}

// The tag is the whole message, since the page compares it as a code.
std::unexpected<Error> ocr_failure(ocr::OcrErrorKind kind) {
  return fail(std::string(ocr::ocr_error_tag(kind)));
}

}  // namespace

bool is_markdown_file_name(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  // A dot at 0 means nothing precedes the extension, so ".md" is refused. Only the last dot
  // counts: "a.txt.md" passes and "a.md.txt" does not.
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view ext = name.substr(dot + 1);
  return ext.size() == 2 && (ext[0] == 'm' || ext[0] == 'M') && (ext[1] == 'd' || ext[1] == 'D');
}

Result<std::vector<PdfOcrLine>> recognise_page(const ocr::PageRequest& request,
                                               const CancelToken& cancel,
                                               const ocr::OcrLaunchOptions& options) {
  auto reply = ocr::run_ocr_worker(ocr::OcrRequest{request}, cancel, options);
  if (!reply) return ocr_failure(reply.error());
  const auto* page = std::get_if<ocr::PageOutput>(&*reply);
  // The reply is a variant, so an answer of another kind is treated as a failed recognition.
  if (!page) return ocr_failure(ocr::OcrErrorKind::kRecognitionFailed);
  std::vector<PdfOcrLine> lines;
  lines.reserve(page->size());
  for (const auto& l : *page) {
    PdfOcrLine line{l.text, shown(l.x), shown(l.y), shown(l.width), shown(l.height), std::nullopt};
    // The worker leaves words out unless asked; a line without words has no `words` key.
    if (request.include_words && !l.words.empty()) {
      // The optional must hold a list before words can be added to it.
      line.words.emplace();
      for (const auto& w : l.words)
        line.words->push_back({w.text, shown(w.x), shown(w.y), shown(w.width), shown(w.height)});
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

Result<PdfOcrCapabilities> ocr_capabilities(const ocr::OcrLaunchOptions& options) {
  auto reply = ocr::run_ocr_worker(ocr::OcrRequest{ocr::CapabilitiesRequest{}}, {}, options);
  if (!reply) return ocr_failure(reply.error());
  const auto* caps = std::get_if<ocr::OcrCapabilities>(&*reply);
  // A reply of the wrong kind counts as having no usable worker.
  if (!caps) return ocr_failure(ocr::OcrErrorKind::kUnavailable);
  PdfOcrCapabilities out;
  for (const auto& l : caps->languages) out.languages.push_back({l.tag, l.name});
  out.max_dimension = caps->max_dimension;
  return out;
}

std::vector<CommandRow> pdf_picture_rows() {
  return {
      typed_row<cmd::PdfImagesBegin>(pdf_images_begin),
      typed_row<cmd::PdfImagesPage>(pdf_images_page),
      typed_row<cmd::PdfImagesFinish>(pdf_images_finish),
      typed_row<cmd::PdfSaveMarkdown>(pdf_save_markdown),
      typed_row<cmd::PdfOcrPage>(pdf_ocr_page),
      typed_row<cmd::PdfOcrCapabilities>(pdf_ocr_capabilities),
  };
}

// A subset of pdf_picture_rows using the same handlers; saving Markdown and recognising a page are
// left out.
std::vector<CommandRow> viewer_shared_rows() {
  return {
      typed_row<cmd::PdfImagesBegin>(pdf_images_begin),
      typed_row<cmd::PdfImagesPage>(pdf_images_page),
      typed_row<cmd::PdfImagesFinish>(pdf_images_finish),
      typed_row<cmd::PdfOcrCapabilities>(pdf_ocr_capabilities),
  };
}

}  // namespace tw::app::editor
