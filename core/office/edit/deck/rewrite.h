#pragma once
// The deck edit record turned into changed parts: box texts and formats rewritten in the slide
// and notes trees, the slide list reordered, and deleted slides taken out of the package with
// their notes, relationships and content-type entries. Every part it touches is written back
// from its edit tree, so markup it does not change keeps its bytes; it works on memory only.

#include <set>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/office/edit/deck/edits.h"
#include "core/office/edit/deck/outline.h"
#include "core/office/edit/package/package.h"
#include "core/office/edit/xml/run_text.h"
#include "core/office/edit/xml/tree.h"

namespace tw::office::edit {

inline constexpr std::string_view kDeckSectionsMoveText =
    "這份簡報有章節，內建編輯器不能調整投影片順序（可以刪除）。";
inline constexpr std::string_view kDeckLinkedDeleteText =
    "其他投影片或自訂放映連到這張投影片，內建編輯器不能刪除它。";

// One box edit applied to a txBody in place.
Result<void> rewrite_text_box(EditNode& body, const TextEdit& edit);
void apply_deck_run_format(EditNode& props, const TextEdit& edit);

Result<PackageChanges> rewrite_deck(const EditPackage& package, const DeckEdits& edits);

Result<void> reorder_slide_list(std::vector<EditNode>& children,
                                std::span<const SlideRef> new_order);
void prune_section_slides(std::vector<EditNode>& children, const std::set<std::string>& ids);
Result<std::string> prune_relationships(std::string_view bytes, std::string_view source,
                                        const std::set<std::string>& removed);

}  // namespace tw::office::edit
