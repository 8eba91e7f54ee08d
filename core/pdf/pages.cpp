#include "core/pdf/pages.h"

#include <fmt/format.h>

#include <map>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

namespace tw::pdf {

std::string missing_page_text(std::uint64_t page) { return fmt::format("沒有第 {} 頁", page); }

Result<std::shared_ptr<Document>> copy_pages(std::span<const Source> sources,
                                             std::span<const PageRef> selections) {
  if (selections.empty()) return fail(std::string(kNoPagesText));
  std::vector<std::shared_ptr<Document>> opened;
  opened.reserve(sources.size());
  for (const auto& source : sources) opened.push_back(TW_TRY(open_pdf_source(source)).doc);
  return copy_opened_pages(opened, selections);
}

Result<std::shared_ptr<Document>> copy_opened_pages(
    std::span<const std::shared_ptr<Document>> sources, std::span<const PageRef> selections) {
  if (selections.empty()) return fail(std::string(kNoPagesText));
  auto out = Document::empty();
  out->set_min_version("1.7");
  try {
    std::vector<std::vector<QPDFObjectHandle>> pages;
    for (const auto& source : sources) {
      // Boxes, resources and rotation inherited from the page tree go onto each page, since
      // the page leaves that tree.
      if (!source->attributes_pushed()) {
        source->qpdf().pushInheritedAttributesToPage();
        source->set_attributes_pushed();
      }
      pages.push_back(TW_TRY(page_list(source->qpdf())));
      out->keep(source);
    }
    QPDFPageDocumentHelper tree(out->qpdf());
    // The copy of each source page placed so far; a repeat becomes a shallow copy of it that
    // shares contents and resources.
    std::map<std::pair<std::uint64_t, QPDFObjGen>, QPDFObjectHandle> placed;
    for (const auto& sel : selections) {
      if (sel.source >= sources.size()) return fail(std::string(kBadSourceIndexText));
      const auto& list = pages[sel.source];
      if (sel.page == 0 || sel.page > list.size()) return fail(missing_page_text(sel.page));
      QPDFObjectHandle page = list[sel.page - 1];
      if (!page.isDictionary())
        return fail(fmt::format("無法讀取 PDF:第 {} 頁不是頁面物件", sel.page));
      const std::int64_t turned =
          (static_cast<std::int64_t>(rotation_degrees(page.getKey("/Rotate"))) + sel.rotation) %
          360;
      const auto rotate = static_cast<int>(turned < 0 ? turned + 360 : turned);
      const auto key = std::pair{sel.source, page.getObjGen()};
      QPDFObjectHandle copy;
      if (auto it = placed.find(key); it == placed.end()) {
        copy = out->qpdf().copyForeignObject(page);
        placed.emplace(key, copy);
      } else {
        copy = QPDFPageObjectHelper(it->second).shallowCopyPage().getObjectHandle();
      }
      copy.replaceKey("/Rotate", QPDFObjectHandle::newInteger(rotate));
      tree.addPage(QPDFPageObjectHelper(copy), /*first=*/false);
    }
    // The first source's properties, copied after the pages so that what they point at is
    // already there.
    if (!sources.empty()) {
      QPDFObjectHandle info = sources.front()->qpdf().getTrailer().getKey("/Info");
      if (info.isIndirect() && info.isDictionary())
        out->qpdf().getTrailer().replaceKey("/Info", out->qpdf().copyForeignObject(info));
    }
  } catch (const std::exception& e) {
    return fail(std::string(kUnreadablePrefix) + e.what());
  }
  return out;
}

}  // namespace tw::pdf
