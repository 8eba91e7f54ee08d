/*
 * Cuts one opened PDF into several files. split_groups first turns the mode into a list of
 * labelled page groups, by typed ranges or by runs of a fixed size. split_pdf then takes the
 * groups in order: it compares the source's version, picks a free name, copies the pages into a
 * new document and writes it. Parts already written stay when a later one fails, and `written`
 * lists them.
 */
#include "core/pdf/split.h"

#include <fmt/format.h>

#include "base/utf8.h"
#include "core/journal/record.h"
#include "core/output/placement.h"
#include "core/pdf/page_list.h"
#include "core/pdf/pages.h"
#include "platform/fs.h"

namespace tw::pdf {

namespace {

// Each separator starts a new group, the comma included: "1 - 3, 5;7-|6-5" gives four files and
// "2,2" gives two with the same page. Empty pieces are skipped, and one bad range refuses the
// whole request.
Result<std::vector<SplitGroup>> range_groups(std::string_view spec, std::uint32_t page_count) {
  if (trim_white_space(spec).empty()) return fail(std::string(kSplitRangesBlankText));
  std::vector<std::string> tokens(1);
  for (char c : spec) {
    if (c == ';' || c == '|' || c == '\n' || c == ',')
      tokens.emplace_back();
    else
      tokens.back() += c;
  }
  std::vector<SplitGroup> groups;
  for (const auto& raw : tokens) {
    const std::string_view token = trim_white_space(raw);
    if (token.empty()) continue;
    SplitGroup g;
    g.pages = TW_TRY(parse_page_list(token, page_count));
    // The label keeps the range as typed, less its spaces: "1 - 3" becomes "1-3", and "7-" stays
    // open-ended.
    for (char c : token)
      if (c != ' ') g.label += c;
    groups.push_back(std::move(g));
  }
  // Separators alone name no page: that is refused, not answered as a split into no files.
  if (groups.empty()) return fail(std::string(kNoPagesGivenText));
  return groups;
}

// Links are not followed, so a link whose target is gone still counts as taken.
bool taken(const std::string& path) {
  return platform::stat_path(path, /*follow_links=*/false).has_value();
}

// `name` must contain a dot, as substr would throw without one; split_pdf always appends ".pdf".
// The number goes before the last dot: "a_2.pdf" becomes "a_2 (2).pdf".
std::string free_name(const std::string& dir, const std::string& name) {
  std::string target = dir + "/" + name;
  if (!taken(target)) return target;
  const auto dot = name.rfind('.');
  const std::string base = name.substr(0, dot), ext = name.substr(dot);
  for (std::uint64_t k = 2;; ++k) {
    target = fmt::format("{}/{} ({}){}", dir, base, k, ext);
    if (!taken(target)) return target;
  }
}

}  // namespace

Result<std::vector<SplitGroup>> split_groups(const SplitMode& mode, std::uint32_t page_count) {
  if (const auto* r = std::get_if<SplitRanges>(&mode)) return range_groups(r->spec, page_count);
  std::vector<SplitGroup> groups;
  std::uint32_t size = 1;
  // SplitEach has no branch of its own: it keeps the size of 1 and so equals SplitEvery with n =
  // 1.
  if (const auto* e = std::get_if<SplitEvery>(&mode)) {
    if (e->n == 0) return fail(std::string(kSplitSizeZeroText));
    size = e->n;
  }
  // Seven pages in runs of 3 give 1-3, 4-6 and a shorter last group, 7.
  PageChunks chunks(size, page_count);
  while (auto chunk = chunks.next()) groups.push_back({chunk->label, std::move(chunk->pages)});
  return groups;
}

std::string split_stem(std::string_view path) {
  const auto slash = path.rfind('/');
  std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
  if (name.empty()) return "split";
  const auto dot = name.rfind('.');
  // In ".." the last dot is at 1 and cutting there would leave "."; a dot at 0, as in ".pdf", is
  // part of the name.
  if (name != ".." && dot != std::string::npos && dot > 0) name.resize(dot);
  return utf8_lossy(name);
}

Result<void> split_pdf(const Source& source, const SplitMode& mode, std::string_view dir,
                       std::vector<Written>& written) {
  auto opened = TW_TRY(open_pdf_source(source));
  const auto pages = TW_TRY(page_list(opened.doc->qpdf()));
  // The groups are settled before the folder is made, so a refused mode leaves no empty folder
  // behind.
  const auto groups = TW_TRY(split_groups(mode, static_cast<std::uint32_t>(pages.size())));
  const std::string stem = split_stem(source.path);
  if (auto made = platform::create_dir_all(dir); !made)
    return fail(std::string(kMakeFolderFailedPrefix) + made.error().message);
  const std::shared_ptr<Document> sources[] = {opened.doc};
  for (const auto& group : groups) {
    // The source was read once; a change to it since ends the split before the next part.
    auto now = journal::file_version_of_path(source.path);
    // An unreadable version, a vanished file and a different fingerprint all end the split.
    if (!now || !*now || output::version_fingerprint(**now) != opened.version_token)
      return fail(std::string(kSourceChangedText));
    // The name is chosen after the previous part is on disk, which is how a repeated label finds
    // its first file and gets " (2)".
    const std::string target = free_name(std::string(dir), stem + "_" + group.label + ".pdf");
    std::vector<PageRef> refs;
    refs.reserve(group.pages.size());
    for (auto p : group.pages) refs.push_back({0, p, 0});
    auto part = TW_TRY(copy_opened_pages(sources, refs));
    compress_streams(*part);
    const auto confirmed = TW_TRY(output::save_target_token(target));
    const auto count = TW_TRY(page_list(part->qpdf())).size();
    const std::string bytes = TW_TRY(serialise(*part));
    const auto size = TW_TRY(write_output_file(target, bytes, confirmed));
    // Added only once the file is written, so the list never names a part that failed.
    written.push_back({target, size, static_cast<std::uint32_t>(count)});
  }
  return {};
}

}  // namespace tw::pdf
