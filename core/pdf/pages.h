#pragma once
// Building a new document from pages of others: each page with what it reaches and what it
// inherited from its page tree, the first source's document properties, nothing that hangs
// only from a source's catalog (bookmarks, forms, name trees, page labels).

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/error.h"
#include "core/pdf/document.h"

namespace tw::pdf {

inline constexpr std::string_view kNoPagesText = "沒有任何頁";
inline constexpr std::string_view kBadSourceIndexText = "內部錯誤:來源編號不對";

// One page of the output: a page of a source, turned on top of its own rotation.
struct PageRef {
  std::uint64_t source = 0;   // index in the source list
  std::uint32_t page = 0;     // from 1
  std::int32_t rotation = 0;  // degrees added
};

// "沒有第 N 頁".
std::string missing_page_text(std::uint64_t page);

// Opens every source (in order, the first failure ends it) and copies the selected pages.
Result<std::shared_ptr<Document>> copy_pages(std::span<const Source> sources,
                                             std::span<const PageRef> selections);

// The same over sources already opened (split reuses one opening for many outputs).
Result<std::shared_ptr<Document>> copy_opened_pages(
    std::span<const std::shared_ptr<Document>> sources, std::span<const PageRef> selections);

}  // namespace tw::pdf
