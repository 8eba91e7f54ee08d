/*
 * Reads the arguments of the PDF commands, runs the matching work of the PDF core and turns its
 * result into a reply. A row made by `pdf_row` parses the request, wipes its `password` fields and
 * calls the handler. Handlers that write one file hand `output_frame` a body, which runs inside
 * `write_one_output` once the paths have been checked. `pdf_info` writes nothing, and `pdf_split`
 * may write many files, so both work outside that frame and `pdf_split` does its own journalling
 * and logging.
 */
#include "app/editor/pdf_commands.h"

#include <fmt/format.h>

#include <cmath>
#include <string>

#include "app/editor/frame.h"
#include "app/state/app_state.h"
#include "app/state/managed.h"
#include "base/utf8.h"
#include "contract/pdf_tools.h"
#include "core/oplog/oplog.h"
#include "core/pdf/edit.h"
#include "core/pdf/facts.h"
#include "core/pdf/images.h"
#include "core/pdf/pages.h"
#include "core/pdf/protect.h"
#include "core/pdf/split.h"
#include "core/pdf/stamp.h"
#include "core/pdf/write.h"

namespace tw::app {

// The text goes into a SecretText of its own, so the request's copy can be wiped afterwards while
// the handler still has the password.
Result<SecretText> ArgValue<SecretText>::read(const json& v) {
  if (!v.is_string()) return fail(invalid_type(v, "a string"));
  return SecretText(std::string(v.get_ref<const std::string&>()));
}

Result<output::ReplaceArg> ArgValue<output::ReplaceArg>::read(const json& v) {
  auto replace = output::replace_arg_from_json(&v);
  if (!replace) return fail(invalid_type(v, "a string or a boolean"));
  return replace;
}

// Picks the variant by the field `t` and then reads the one field that variant needs:
// {"t":"every","n":3} gives SplitEvery with 3, and "each" needs no further field. Values are
// checked for type here, not for sense, so an `n` of 0 or a spec without any range passes and is
// left to the split itself.
Result<pdf::SplitMode> ArgValue<pdf::SplitMode>::read(const json& v) {
  // Opened for its check that the value is a record; the fields are then looked up by name on `v`.
  auto fields = TW_TRY(RecordReader::open(v, "internally tagged enum SplitMode"));
  (void)fields;
  auto tag = v.find("t");
  if (tag == v.end()) return fail(std::string("missing field `t`"));
  if (!tag->is_string()) return fail(invalid_type(*tag, "a string"));
  const auto& t = tag->get_ref<const std::string&>();
  if (t == "ranges") {
    auto spec = v.find("spec");
    if (spec == v.end()) return fail(std::string("missing field `spec`"));
    return pdf::SplitMode(pdf::SplitRanges{TW_TRY(ArgValue<std::string>::read(*spec))});
  }
  if (t == "every") {
    auto n = v.find("n");
    if (n == v.end()) return fail(std::string("missing field `n`"));
    return pdf::SplitMode(pdf::SplitEvery{TW_TRY(ArgValue<std::uint32_t>::read(*n))});
  }
  if (t == "each") return pdf::SplitMode(pdf::SplitEach{});
  return fail(std::string("unknown variant, expected one of `ranges`, `every`, `each`"));
}

}  // namespace tw::app

namespace tw::app::editor {

namespace {

// Takes any JSON value and leaves it alone unless it is an object with a text `password`. The type
// tests come first because `get_ref` throws on a mismatch, which would end the program in a
// noexcept function. The reference reaches the string stored in the request, so no copy is wiped
// in its place.
void wipe_password_of(json& object) noexcept {
  if (!object.is_object()) return;
  auto it = object.find("password");
  if (it != object.end() && it->is_string()) wipe_text(it->get_ref<std::string&>());
}

// A float as the shortest decimal that reads back as it, so 841.89 is not sent as
// 841.8900146484375.
double shown(float f) {
  // JSON has no form for infinity or NaN, so such a size is sent as 0.
  if (!std::isfinite(f)) return 0;
  return std::stod(fmt::format("{}", f));
}

// A missing password becomes an empty one. The path is carried over as the request gave it;
// callers have to run it through `require_local_path_text` before the PDF core sees it. The
// version token goes along so that a source changed since it was read can be refused.
pdf::Source to_source(const PdfSource& s) {
  return {s.path, s.password ? *s.password : SecretText(), s.source_version};
}

PdfOutput output_record(const pdf::Written& w) { return PdfOutput{w.path, w.bytes, w.pages}; }

// The frame around a tool's body that writes one output file. `sources` get their checked
// local paths; the body gets the normalised output path and the consent.
template <class Body>
Result<PdfOutput> output_frame(Call& call, std::string_view tag, std::string_view out_text,
                               std::vector<pdf::Source>& sources,
                               const std::optional<output::ReplaceArg>& replace,
                               std::optional<bool> backup, Body body,
                               std::vector<std::string>* inputs = nullptr) {
  // These checks return before `write_one_output` is entered, so a refused path never reaches the
  // body.
  const std::string out = TW_TRY(check_output_path(out_text));
  // The paths are replaced in place. A body that captured the same vector by reference therefore
  // opens the checked paths, not those of the request, and the vector must stay alive until this
  // call returns.
  for (auto& source : sources) source.path = TW_TRY(require_local_path_text(source.path));
  if (inputs)
    for (auto& input : *inputs) input = TW_TRY(require_local_path_text(trim_white_space(input)));
  // A request without `replace` counts as no consent, which is different from a consent that was
  // given and no longer fits.
  const output::ReplaceArg consent = replace.value_or(output::ReplaceArg::absent());
  // The body runs within this call, which is why handlers may capture their locals and `args` by
  // reference.
  auto result = write_one_output(call, tag, out, consent, backup, output::BackupRule::Document,
                                 [&] { return body(out, consent); });
  if (!result) return std::unexpected(std::move(result.error()));
  return output_record(*result);
}

// The unnamed Call is there to fit the handler signature that `pdf_row` expects.
Result<PdfInfo> pdf_info(Call&, const cmd::PdfInfo::Args& args) {
  const std::string path = TW_TRY(require_local_path_text(trim_white_space(args.path)));
  auto facts = TW_TRY(pdf::read_pdf_info(path, args.password ? *args.password : SecretText()));
  PdfInfo info;
  info.pages = facts.pages;
  info.bytes = facts.bytes;
  info.version = facts.version;
  info.source_version = facts.source_version;
  info.meta = {facts.meta.title, facts.meta.author, facts.meta.subject, facts.meta.keywords};
  for (const auto& s : facts.sizes) info.sizes.push_back({shown(s.w), shown(s.h)});
  info.rotations = facts.rotations;
  info.extras = {facts.extras.bookmarks, facts.extras.forms, facts.extras.signed_,
                 facts.extras.attachments};
  return info;
}

// Changes the properties on the opened document in memory and then writes that document to `out`;
// the source file itself is not edited.
Result<PdfOutput> pdf_set_info(Call& call, const cmd::PdfSetInfo::Args& args) {
  std::vector<pdf::Source> sources = {to_source(args.source)};
  const pdf::Meta meta{args.meta.title, args.meta.author, args.meta.subject, args.meta.keywords};
  return output_frame(
      call, kPdfSetInfoTag, args.out, sources, args.replace, args.backup,
      [&](const std::string& out, const output::ReplaceArg& consent) -> Result<pdf::Written> {
        auto opened = TW_TRY(pdf::open_pdf_source(sources.front()));
        pdf::set_document_info(opened.doc->qpdf(), meta);
        return pdf::write_pdf_output(*opened.doc, out, consent);
      });
}

// Builds one list of page references over all sources and copies them in a single pass. With a
// source of 2 pages and one of 3, the list is {0,1,0}, {0,2,0}, {1,1,0}, {1,2,0}, {1,3,0}: source
// index from 0, page from 1, no turn.
Result<PdfOutput> pdf_merge(Call& call, const cmd::PdfMerge::Args& args) {
  std::vector<pdf::Source> sources;
  for (const auto& s : args.sources) sources.push_back(to_source(s));
  return output_frame(
      call, kPdfMergeTag, args.out, sources, args.replace, args.backup,
      [&](const std::string& out, const output::ReplaceArg& consent) -> Result<pdf::Written> {
        // Tested inside the body, so this refusal passes through the frame like any other failure
        // of the document work.
        if (sources.size() < 2) return fail(std::string(kMergeNeedsTwoText));
        // Each source is opened once and its pages taken in order; the copy reuses the opening.
        std::vector<std::shared_ptr<pdf::Document>> opened;
        std::vector<pdf::PageRef> all;
        for (std::size_t i = 0; i < sources.size(); ++i) {
          auto doc = TW_TRY(pdf::open_pdf_source(sources[i])).doc;
          const auto pages = TW_TRY(pdf::page_list(doc->qpdf())).size();
          for (std::uint32_t p = 1; p <= pages; ++p) all.push_back({i, p, 0});
          // Exactly one document is added per source, in order, so the index `i` stored in the
          // references also finds the right entry of `opened`.
          opened.push_back(std::move(doc));
        }
        auto merged = TW_TRY(pdf::copy_opened_pages(opened, all));
        pdf::compress_streams(*merged);
        return pdf::write_pdf_output(*merged, out, consent);
      });
}

// Source indexes and page numbers are passed on as the request gave them, in its order;
// `copy_pages` refuses those that do not exist. Properties are set when `meta` is present,
// otherwise the document keeps what the copying gave it.
Result<PdfOutput> pdf_assemble(Call& call, const cmd::PdfAssemble::Args& args) {
  std::vector<pdf::Source> sources;
  for (const auto& s : args.sources) sources.push_back(to_source(s));
  std::vector<pdf::PageRef> refs;
  refs.reserve(args.pages.size());
  for (const auto& item : args.pages) refs.push_back({item.src, item.page, item.rotate});
  return output_frame(
      call, kPdfAssembleTag, args.out, sources, args.replace, args.backup,
      [&](const std::string& out, const output::ReplaceArg& consent) -> Result<pdf::Written> {
        auto doc = TW_TRY(pdf::copy_pages(sources, refs));
        if (args.meta)
          pdf::set_document_info(doc->qpdf(), {args.meta->title, args.meta->author,
                                               args.meta->subject, args.meta->keywords});
        pdf::compress_streams(*doc);
        return pdf::write_pdf_output(*doc, out, consent);
      });
}

// Writes a set of files into a folder, so the frame for a single output does not fit. A folder or
// source refused by the path checks returns before anything is split, journalled or logged.
Result<std::vector<PdfOutput>> pdf_split(Call& call, const cmd::PdfSplit::Args& args) {
  const std::string dir = TW_TRY(check_output_path(trim_white_space(args.dir), OutputKind::Folder));
  pdf::Source source = to_source(args.source);
  source.path = TW_TRY(require_local_path_text(source.path));
  // Filled by reference, because on failure `done` holds an error and could not tell which parts
  // were already written.
  std::vector<pdf::Written> written;
  auto done = pdf::split_pdf(source, args.mode, dir, written);
  // The files that landed are one undo record, also when a later part failed.
  if (!written.empty()) {
    std::vector<std::string> created;
    for (const auto& w : written) created.push_back(w.path);
    journal_exported_files(call, created);
  }
  // Logged after the split with its real outcome, so a run that wrote some parts and then failed
  // is noted as failed while its files can still be undone.
  note_operation(call, kPdfSplitTag, /*destructive=*/false, done.has_value());
  if (!done) return std::unexpected(std::move(done.error()));
  std::vector<PdfOutput> out;
  for (const auto& w : written) out.push_back(output_record(w));
  return out;
}

Result<PdfOutput> pdf_number(Call& call, const cmd::PdfNumber::Args& args) {
  std::vector<pdf::Source> sources = {to_source(args.source)};
  const auto& n = args.numbering;
  // Filled by position, so the order here has to follow the fields of pdf::Numbering; size and
  // margin are narrowed to float.
  const pdf::Numbering numbering{
      n.format, n.h, n.top, n.start, static_cast<float>(n.size), static_cast<float>(n.margin),
      n.pages};
  return output_frame(call, kPdfNumberTag, args.out, sources, args.replace, args.backup,
                      [&](const std::string& out, const output::ReplaceArg& consent) {
                        return pdf::number_pages(sources.front(), numbering, out, consent);
                      });
}

// The source's own password, when it has one, travels in `sources`; `user` and `owner` are the
// ones for the new file.
Result<PdfOutput> pdf_protect(Call& call, const cmd::PdfProtect::Args& args) {
  std::vector<pdf::Source> sources = {to_source(args.source)};
  return output_frame(call, kPdfProtectTag, args.out, sources, args.replace, args.backup,
                      [&](const std::string& out, const output::ReplaceArg& consent) {
                        return pdf::protect_pdf(sources.front(), args.user, args.owner, out,
                                                consent);
                      });
}

// The password that opens the file comes with the source, so there is nothing else to pass.
Result<PdfOutput> pdf_unlock(Call& call, const cmd::PdfUnlock::Args& args) {
  std::vector<pdf::Source> sources = {to_source(args.source)};
  return output_frame(call, kPdfUnlockTag, args.out, sources, args.replace, args.backup,
                      [&](const std::string& out, const output::ReplaceArg& consent) {
                        return pdf::unlock_pdf(sources.front(), out, consent);
                      });
}

Result<PdfOutput> pdf_optimize(Call& call, const cmd::PdfOptimize::Args& args) {
  std::vector<pdf::Source> sources = {to_source(args.source)};
  std::optional<pdf::PictureMode> pictures;
  // Refused before the frame is entered, so an unknown word leaves no line in the operation log.
  if (args.pictures && *args.pictures != "good" && *args.pictures != "small")
    return fail(std::string(
        "invalid args `pictures` for command `pdf_optimize`: unknown variant, expected one of "
        "`good`, `small`"));
  // The test above leaves two possible words, so whatever is not "small" is "good" here. Without
  // `pictures` the option stays empty and the optimiser gets no picture mode at all.
  if (args.pictures)
    pictures = *args.pictures == "small" ? pdf::PictureMode{1400, 55} : pdf::PictureMode{2000, 75};
  return output_frame(call, kPdfOptimizeTag, args.out, sources, args.replace, args.backup,
                      [&](const std::string& out, const output::ReplaceArg& consent) {
                        return pdf::optimize_pdf(sources.front(), out, consent, pictures);
                      });
}

Result<PdfOutput> pdf_stamp(Call& call, const cmd::PdfStamp::Args& args) {
  std::vector<pdf::Source> sources = {to_source(args.source)};
  const auto& s = args.stamp;
  // Filled by position, with opacity before angle. OverlayItem in `pdf_overlay` takes these two
  // the other way round, and as both are floats a swap would compile without complaint.
  const pdf::StampSpec stamp{s.png,          s.pages,          float(s.cx),   float(s.cy),
                             float(s.width), float(s.opacity), float(s.angle)};
  return output_frame(call, kPdfStampTag, args.out, sources, args.replace, args.backup,
                      [&](const std::string& out, const output::ReplaceArg& consent) {
                        return pdf::stamp_pdf(sources.front(), stamp, out, consent);
                      });
}

Result<PdfOutput> pdf_overlay(Call& call, const cmd::PdfOverlay::Args& args) {
  std::vector<pdf::Source> sources = {to_source(args.source)};
  std::vector<pdf::OverlayItem> items;
  items.reserve(args.items.size());
  // Angle comes before opacity here, unlike in the stamp above.
  for (const auto& i : args.items)
    items.push_back({i.page, i.png, float(i.cx), float(i.cy), float(i.width), float(i.angle),
                     float(i.opacity)});
  return output_frame(call, kPdfOverlayTag, args.out, sources, args.replace, args.backup,
                      [&](const std::string& out, const output::ReplaceArg& consent) {
                        return pdf::overlay_pdf(sources.front(), items, out, consent);
                      });
}

Result<PdfOutput> pdf_images(Call& call, const cmd::PdfImages::Args& args) {
  if (args.fit != "image" && args.fit != "a4")
    return fail(std::string(
        "invalid args `fit` for command `pdf_images`: unknown variant, expected one of `image`, "
        "`a4`"));
  const pdf::ImageFit fit = args.fit == "a4" ? pdf::ImageFit::A4 : pdf::ImageFit::Image;
  // Pictures are not PDF sources, so the frame gets an empty source list and the picture paths as
  // `inputs`.
  std::vector<pdf::Source> none;
  // A copy, because the frame rewrites each path in place and `args` is const; the body reads the
  // same vector and so sees the checked paths.
  std::vector<std::string> images = args.images;
  return output_frame(
      call, kPdfImagesTag, args.out, none, args.replace, args.backup,
      [&](const std::string& out, const output::ReplaceArg& consent) {
        return pdf::images_to_pdf(images, fit, out, consent);
      },
      &images);
}

// The row of a PDF tool: its arguments read, then every password wiped from the request
// whether the reading succeeded or not.
template <class C, class F>
CommandRow pdf_row(F handler) {
  return CommandRow{C::name, C::kind, [handler](Call& call) -> Result<shell::Reply> {
                      auto args = C::read(call.args());
                      // This has to stand between the reading and the error test: earlier it would
                      // erase the password before it was copied, later an early return would leave
                      // it in the request.
                      wipe_pdf_passwords(call.body);
                      if (!args) return std::unexpected(std::move(args.error()));
                      auto result = TW_TRY(handler(call, *args));
                      return detail::reply_of(std::move(result));
                    }};
}

}  // namespace

void wipe_pdf_passwords(json& body) noexcept {
  // Runs on requests whose reading failed as well, so no shape can be assumed. `source` needs no
  // type test because `wipe_password_of` passes over anything that is not an object.
  if (!body.is_object()) return;
  wipe_password_of(body);
  if (auto it = body.find("source"); it != body.end()) wipe_password_of(*it);
  if (auto it = body.find("sources"); it != body.end() && it->is_array())
    for (auto& s : *it) wipe_password_of(s);
}

// Name and kind of a row come from the command type and the work from the function beside it, so a
// new tool needs both in one entry.
std::vector<CommandRow> pdf_tool_rows() {
  return {
      pdf_row<cmd::PdfInfo>(pdf_info),         pdf_row<cmd::PdfSetInfo>(pdf_set_info),
      pdf_row<cmd::PdfMerge>(pdf_merge),       pdf_row<cmd::PdfAssemble>(pdf_assemble),
      pdf_row<cmd::PdfSplit>(pdf_split),       pdf_row<cmd::PdfNumber>(pdf_number),
      pdf_row<cmd::PdfProtect>(pdf_protect),   pdf_row<cmd::PdfUnlock>(pdf_unlock),
      pdf_row<cmd::PdfOptimize>(pdf_optimize), pdf_row<cmd::PdfStamp>(pdf_stamp),
      pdf_row<cmd::PdfOverlay>(pdf_overlay),   pdf_row<cmd::PdfImages>(pdf_images),
  };
}

}  // namespace tw::app::editor
