#pragma once
// A Word document as one self-contained HTML document of page boxes for the viewer's built-in
// preview, with a few facts about it. The HTML carries no script and no outside reference; the
// viewer page shows it in a sandboxed frame and paginates it again.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/record.h"
#include "core/office/package/package.h"
#include "platform/fs.h"

namespace tw::office {

struct WordHtml {
  std::string html;
  bool truncated = false;
  // Of "noPageBreaks", "sections" and "pageCount", in this order.
  std::vector<std::string> hints;
  std::uint64_t pages = 1;
  // The page count the document's properties record, when present and not 0.
  std::optional<std::uint32_t> saved_pages;
  double width_pt = 612;
};
inline auto record_fields(const WordHtml*) {
  return record<WordHtml>(
      "WordHtml", field("html", &WordHtml::html), field("truncated", &WordHtml::truncated),
      field("hints", &WordHtml::hints), field("pages", &WordHtml::pages),
      field("savedPages", &WordHtml::saved_pages), field("widthPt", &WordHtml::width_pt));
}

// The command body: a .docx by its extension, through the open gate, converted. Errors are
// "OPEN_FORMAT_REFUSED" and "OFFICE_PREVIEW_LIMIT".
Result<WordHtml> word_html_entry(std::string_view path);

// The conversion of an opened package file, and of a package opened already.
std::expected<WordHtml, PackageError> word_to_html(platform::File file, std::uint64_t size);
std::expected<WordHtml, PackageError> word_package_to_html(std::shared_ptr<OoxmlPackage> package);

}  // namespace tw::office
