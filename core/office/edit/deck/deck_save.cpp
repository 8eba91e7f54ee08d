#include "core/office/edit/deck/deck_save.h"

#include <cstdlib>
#include <numeric>

#include "base/utf8.h"
#include "core/fs/positioned.h"
#include "core/kinds/gate.h"
#include "core/office/edit/deck/outline.h"
#include "core/office/edit/deck/rewrite.h"
#include "platform/fs.h"
#include "platform/temp_folders.h"

namespace tw::office::edit {

namespace {

std::string file_extension(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return "zip";
  return ascii_lowered(name.substr(dot + 1));
}

// Removes the scratch folder and what is in it when the preview ends.
struct ScratchFolder {
  std::string path;
  ~ScratchFolder() {
    if (path.empty()) return;
    (void)platform::remove_tree(path);
  }
};

// The deck at `path` opened once for a run of slide drawings, as the slide renderer opens it.
Result<std::shared_ptr<OoxmlPackage>> open_for_drawing(std::string_view path) {
  kinds::CheckedFile checked = TW_TRY(kinds::check_open_format(path, {kinds::ContentKind::Office}));
  auto package = OoxmlPackage::open(std::move(checked.file), checked.size);
  if (!package) return fail(std::string(kOpenFormatRefusedText));
  return std::move(*package);
}

// Which of the first `count` slides of the deck at `path` draw, all from one opening of it.
std::vector<bool> drawable_slides(std::string_view path, std::size_t count) {
  std::vector<bool> drew(count, false);
  auto package = open_for_drawing(path);
  if (!package) return drew;
  for (std::size_t i = 0; i < count && i <= kLastDrawnSlide; ++i)
    drew[i] = slide_package_to_svg(*package, i).has_value();
  return drew;
}

}  // namespace

Result<void> verify_deck_slides(std::span<const std::uint64_t> order, const std::vector<bool>& drew,
                                std::size_t slides, std::string_view written_path) {
  if (slides != order.size()) return fail(std::string(kSlideCountDetail));
  // Opened once for every slide to draw again; none when no slide drew before.
  std::shared_ptr<OoxmlPackage> package;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const std::uint64_t from = order[i];
    if (from >= drew.size() || !drew[from]) continue;
    // A slide moved beyond the renderer's reach cannot be drawn again; that is no fault of the
    // save.
    if (i > kLastDrawnSlide) continue;
    if (!package) package = TW_TRY(open_for_drawing(written_path));
    if (auto drawn = slide_package_to_svg(package, i); !drawn) return fail(drawn.error().message);
  }
  return {};
}

Result<SavedOfficeFile> save_deck_edits(std::string_view source, const DeckEdits& edits,
                                        std::string_view destination,
                                        const output::ReplaceArg& replace) {
  std::vector<std::uint64_t> order;
  std::vector<bool> drew;
  std::size_t written_slides = 0;
  SaveSteps steps;
  // The version is checked on the very descriptor the package is loaded and copied from, so the
  // edits cannot land on other bytes than the ones the user saw.
  steps.check_source = [&](const platform::File& file, std::uint64_t) -> Result<void> {
    const std::string now = TW_TRY(deck_fingerprint_of(file));
    if (now != edits.version) return fail(std::string(kDeckChangedText));
    return {};
  };
  steps.edit = [&](const EditPackage& package) -> Result<PackageChanges> {
    bool sections = false;
    const std::size_t count = TW_TRY(outline_slides(package, sections)).size();
    if (edits.order) {
      order = *edits.order;
    } else {
      order.resize(count);
      std::iota(order.begin(), order.end(), 0);
    }
    const auto source_kind = extension_lower_opt(source);
    if (!source_kind || extension_lower_opt(destination) != source_kind)
      return fail(std::string(kSameExtensionText));
    drew = drawable_slides(source, count);
    PackageChanges changes = TW_TRY(rewrite_deck(package, edits));
    if (changes.replaced.empty() && changes.removed.empty())
      return fail(std::string(kNothingToSaveText));
    return changes;
  };
  steps.check_written = [&](const EditPackage& written) -> Result<void> {
    bool sections = false;
    auto slides = outline_slides(written, sections);
    if (!slides) return fail(slides.error().message);
    written_slides = slides->size();
    return {};
  };
  steps.check_written_file = [&](std::string_view path) -> Result<void> {
    return verify_deck_slides(order, drew, written_slides, path);
  };
  return save_office_package(source, destination, replace, steps);
}

Result<SlideSvg> render_edited_slide(std::string_view path, const DeckEdits& edits,
                                     std::uint64_t index, std::string_view temp_parent) {
  kinds::CheckedFile checked = TW_TRY(kinds::check_open_format(path, {kinds::ContentKind::Office}));
  // The version, the package and the copied entries all come from this one open file.
  const std::string now = TW_TRY(deck_fingerprint_of(checked.file));
  if (now != edits.version) return fail(std::string(kDeckChangedText));
  ProblemList problems;
  EditPackage package;
  {
    auto reader = fs::direct_reader(fs::positioned_file(checked.file), checked.size);
    auto loaded = load_package_parts(*reader, problems);
    if (!loaded) return fail(std::string(kOpenFormatRefusedText));
    package = std::move(*loaded);
  }
  const PackageChanges changes = TW_TRY(rewrite_deck(package, edits));
  std::string parent(temp_parent);
  if (parent.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    parent = tmp && tmp[0] == '/' ? tmp : "/tmp";
  }
  ScratchFolder folder;
  folder.path = TW_TRY(platform::make_temp_folder_in(parent, kPreviewFolderPrefix));
  const std::string output = folder.path + "/preview." + file_extension(path);
  TW_TRY(write_edited_package(checked.file, output, changes));
  return slide_to_svg(output, index);
}

}  // namespace tw::office::edit
