#pragma once
// Saving a presentation with the editor's changes as a verified copy, and drawing one slide as
// the changes will leave it. Both apply the same rewrite; the save also checks that the written
// deck has the expected slides and that each slide that could be drawn before still can.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/office/edit/deck/edits.h"
#include "core/office/edit/save/save.h"
#include "core/office/slide/slide.h"
#include "core/output/placement.h"

namespace tw::office::edit {

inline constexpr std::string_view kNothingToSaveText = "沒有要儲存的變更";
inline constexpr std::string_view kSameExtensionText = "另存的檔案要用相同的副檔名";
inline constexpr std::string_view kSlideCountDetail = "slide count";
inline constexpr std::string_view kPreviewFolderPrefix = "tw-office-preview-";
// The renderer draws only slides at positions up to this one.
inline constexpr std::uint64_t kLastDrawnSlide = 149;

Result<SavedOfficeFile> save_deck_edits(std::string_view source, const DeckEdits& edits,
                                        std::string_view destination,
                                        const output::ReplaceArg& replace);

// The check of the written deck: `slides` slides, one per entry of `order`, and every slide whose
// source position drew before (`drew`) drawn again at its new position, unless that position is
// beyond the renderer's reach.
Result<void> verify_deck_slides(std::span<const std::uint64_t> order, const std::vector<bool>& drew,
                                std::size_t slides, std::string_view written_path);

// Slide `index` of the deck as the edits leave it, drawn from a scratch copy that is removed
// before the call returns. `temp_parent` empty: the system's temporary folder.
Result<SlideSvg> render_edited_slide(std::string_view path, const DeckEdits& edits,
                                     std::uint64_t index, std::string_view temp_parent = {});

}  // namespace tw::office::edit
