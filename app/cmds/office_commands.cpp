/*
 * Answers the viewer page's requests for Office files: plain content, Word and sheet HTML, one
 * slide as SVG, and a copy of a slide's media. Each handler first turns the page's text into a
 * local path, and a refusal there returns before any reader is called. The handlers share no state
 * in memory; the media handler works in a folder under the user's cache, which it prunes before
 * each copy. Slides have their own answer writer, because their drawing can be very large.
 */
#include "app/cmds/office_commands.h"

#include <chrono>

#include "app/cmds/locations.h"
#include "app/cmds/transfer_jobs.h"
#include "app/contract/contract_support.h"
#include "contract/office_commands.h"
#include "core/office/plain/plain.h"
#include "core/office/sheet/sheet.h"
#include "core/office/slide/media.h"
#include "core/office/slide/slide.h"
#include "core/office/word/word.h"
#include "platform/temp_folders.h"

namespace tw::app {

namespace {

// One place for the refusal text, so that a remote path gets the same answer from each command
// here.
Result<std::string> office_local_path(std::string_view text) {
  return local_path_of_text(text, kRemoteRefusalText);
}

Result<office::OfficeText> office_read(Call&, const cmd::OfficeRead::Args& args) {
  const std::string path = TW_TRY(office_local_path(args.path));
  return office::office_read_entry(path);
}

Result<office::WordHtml> office_word_html(Call&, const cmd::OfficeWordHtml::Args& args) {
  const std::string path = TW_TRY(office_local_path(args.path));
  return office::word_html_entry(path);
}

// The index counts from 0 and goes to the reader unchecked: in a deck of two slides 1 is the last,
// and the reader refuses 2.
Result<office::SlideSvg> office_slide(Call&, const cmd::OfficeSlide::Args& args) {
  const std::string path = TW_TRY(office_local_path(args.path));
  return office::slide_to_svg(path, args.index);
}

Result<office::sheet::SheetHtml> office_sheet_html(Call&, const cmd::OfficeSheetHtml::Args& args) {
  const std::string path = TW_TRY(office_local_path(args.path));
  return office::sheet::sheet_to_html(path, args.index);
}

// The viewer's private folder of media copied out of presentations: large files, so the user's
// cache folder, never a fixed name in the shared temporary folder.
Result<std::string> office_media_folder() {
  const std::string cache = platform::cache_folder();
  // With an empty base the path would become "/tarnwright/office-media", at the root of the file
  // system.
  if (cache.empty()) return fail(std::string("OPEN_FORMAT_REFUSED"));
  return cache + "/tarnwright/office-media";
}

Result<std::string> office_slide_media(Call&, const cmd::OfficeSlideMedia::Args& args) {
  const std::string path = TW_TRY(office_local_path(args.path));
  const std::string folder = TW_TRY(office_media_folder());
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  // The time is passed as whole seconds and the nanoseconds left over: 12.5 s becomes {12,
  // 500000000}. The remainder stays below 1,000,000,000, so it fits in 32 bits.
  office::prune_slide_media(
      folder, {secs.count(), static_cast<std::uint32_t>(
                                 std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     since_epoch - secs)
                                     .count())});
  return office::slide_media_file(path, args.part, folder);
}

}  // namespace

std::string ResultText<office::SlideSvg>::write(const office::SlideSvg& slide) {
  // The drawing may run to many megabytes: it is escaped straight into the answer, and only the
  // small fields after it go through the record writer.
  office::SlideSvg rest{std::string(), slide.width, slide.height, slide.notes, slide.hidden,
                        slide.transition, slide.media, slide.boxes};
  // The copy is filled by position: a field added at the end of SlideSvg but not there would be
  // answered with its default value.
  const std::string tail = to_json_text(json_value<ojson>(rest));
  constexpr std::string_view kEmptySvg = R"({"svg":"")";
  std::string out;
  out.reserve(slide.svg.size() + slide.svg.size() / 8 + tail.size() + 16);
  out += R"({"svg":)";
  append_json_string(out, slide.svg);
  // The tail starts with {"svg":"" because its drawing is empty; skipping those 9 characters
  // leaves the comma and the remaining fields. This holds only while svg is the first field and
  // the writer puts no spaces between tokens.
  out.append(tail, kEmptySvg.size());
  return out;
}

std::vector<CommandRow> office_command_rows() {
  return {typed_row<cmd::OfficeRead>(office_read),
          typed_row<cmd::OfficeWordHtml>(office_word_html),
          typed_row<cmd::OfficeSlide>(office_slide),
          typed_row<cmd::OfficeSheetHtml>(office_sheet_html),
          typed_row<cmd::OfficeSlideMedia>(office_slide_media)};
}

}  // namespace tw::app
