#pragma once
// The read commands of the viewers: `view_text` (a window of decoded text), `view_rows` (rows of
// bytes, plain or hex), `view_find` (one step of a find through a file), `bin_find` (the hex
// view's byte search), `read_hex` (hex dump rows), `document_slice` (the end of a log, or its lines
// between two times) and `document_search` (excerpts around a keyword). Each opens the file anew
// and reads only what it needs; remote locations are refused before anything is read. The two
// document commands hold a place in the listing table under their key and the page's search id, so
// a newer call with the same id, or `cancel_list` with that key, stops the older one.

#include <string_view>
#include <vector>

#include "app/dispatch/call.h"

namespace tw::app {

inline constexpr std::string_view kUnsupportedRowWidthText = "不支援的列寬";
inline constexpr std::string_view kStreamedHexFindText =
    "邊讀邊看的遠端檔案不支援十六進位搜尋,請先用 F5 下載";
inline constexpr std::string_view kDocumentSliceKey = "document-slice:";
inline constexpr std::string_view kDocumentSearchKey = "document-search:";

std::vector<CommandRow> view_command_rows();

}  // namespace tw::app
