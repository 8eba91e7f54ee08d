#include "app/cmds/view_commands.h"

#include <algorithm>

#include "app/cmds/locations.h"
#include "app/cmds/panel_guard.h"
#include "app/cmds/transfer_jobs.h"
#include "app/lang/lang.h"
#include "app/state/app_state.h"
#include "contract/view_commands.h"
#include "core/lister/find.h"
#include "core/lister/windows.h"
#include "core/search/document.h"
#include "core/textlist/file_reads.h"
#include "core/vpath/vpath.h"
#include "platform/locale_code_pages.h"

namespace tw::app {

namespace {

constexpr std::uint64_t kMaxHexBytes = 262144;
constexpr std::uint64_t kMaxRows = 1000;
constexpr std::uint64_t kMaxWindowBytes = 4194304;
constexpr std::uint64_t kDefaultFindBudget = 16777216;
constexpr std::uint64_t kMaxFindBudget = 67108864;
constexpr std::uint64_t kMaxSliceBytes = 980000;

// The common start: remote locations are refused before anything is read; the rest is
// normalised. Files on servers reach the viewers as local copies (app/cmds/view_copies.h).
Result<std::string> readable_path(const fs::Place& path) {
  if (path.on_server()) return fail(std::string(kRemoteRefusalText));
  return path.normal;
}

// The interface language settles the automatic encoding of a short text.
std::string interface_language() { return current_lang().value_or(std::string()); }

Result<textlist::HexRows> read_hex(Call&, const cmd::ReadHex::Args& args) {
  const std::string path = TW_TRY(readable_path(args.path));
  return textlist::read_hex_rows(path, args.offset, std::min(args.len, kMaxHexBytes));
}

Result<lister::TextWindow> view_text(Call&, const cmd::ViewText::Args& args) {
  const std::string path = TW_TRY(readable_path(args.path));
  lister::TextWindowArgs w;
  w.offset = args.offset;
  w.max_bytes = std::min(args.max_bytes, kMaxWindowBytes);
  w.max_lines = args.max_lines;
  w.encoding = args.encoding;
  w.before = args.before;
  w.exact = args.exact;
  w.language = interface_language();
  return lister::view_text_window(path, w, platform::locale_code_pages());
}

Result<lister::RowsPage> view_rows(Call&, const cmd::ViewRows::Args& args) {
  const std::string path = TW_TRY(readable_path(args.path));
  if (args.width != 16 && args.width != 80) return fail(std::string(kUnsupportedRowWidthText));
  const auto& encoding = args.encoding;
  return lister::view_rows_page(
      path, args.offset, std::min(args.rows, kMaxRows), args.width, args.hex,
      encoding ? std::optional<std::string_view>(*encoding) : std::nullopt,
      platform::locale_code_pages(), interface_language());
}

Result<lister::FindStep> view_find(Call&, const cmd::ViewFind::Args& args) {
  const std::string path = TW_TRY(readable_path(args.path));
  lister::FindArgs f;
  f.needle = args.needle;
  f.match_case = args.match_case;
  f.whole_word = args.whole_word;
  f.origin = args.origin;
  f.limit = args.limit;
  f.backward = args.backward;
  f.budget = std::min(args.budget.value_or(kDefaultFindBudget), kMaxFindBudget);
  f.encoding = args.encoding;
  f.language = interface_language();
  return lister::view_find_step(path, f, platform::locale_code_pages());
}

// The hex view searches the saved file on disk for the bytes of a hex or text entry. A remote
// view is read piece by piece from the server and is not searched.
Result<std::optional<std::uint64_t>> bin_find(Call&, const cmd::BinFind::Args& args) {
  const fs::Place& place = args.path;
  if (place.on_server()) return fail(std::string(kRemoteRefusalText));
  if (vpath::trim_spaces(place.text).starts_with(textlist::kRemoteViewPrefix))
    return fail(std::string(kStreamedHexFindText));
  const std::string& path = place.normal;
  if (auto refusal = refuse_settings_folder(place)) return fail(std::string(*refusal));
  const std::string pattern(args.pattern.begin(), args.pattern.end());
  const auto at = TW_TRY(lister::find_bytes(path, pattern, args.from, args.backward));
  if (!at) return std::nullopt;
  return std::optional<std::uint64_t>(*at);
}

// A document command's place in the listing table, held from its start (in request order) until
// its body ends however it ends; a newer call under the same key cancels it.
struct DocumentRegistration {
  std::shared_ptr<AppState> state;
  std::string key;
  std::uint64_t request = 0;
  CancelToken token;
  ~DocumentRegistration() {
    if (state) listing_end(state->listings, key, request);
  }
};

Result<void> document_begin(Call& call, std::string_view prefix) {
  auto args = call.args();
  TW_TRY(readable_path(TW_TRY(args.get<fs::Place>("path"))));
  const auto search_id = TW_TRY(args.get<std::string>("searchId"));
  const auto request = TW_TRY(args.get<std::uint64_t>("request"));
  auto reg = std::make_shared<DocumentRegistration>();
  reg->state = TW_TRY(call.context->states.get<AppState>());
  reg->key = std::string(prefix) + search_id;
  reg->request = request;
  reg->token = listing_begin(reg->state->listings, reg->key, request);
  call.begun = std::move(reg);
  return {};
}

Result<void> document_slice_begin(Call& call) { return document_begin(call, kDocumentSliceKey); }
Result<void> document_search_begin(Call& call) {
  return document_begin(call, kDocumentSearchKey);
}

// `range`: null, or exactly two texts.
struct TimeRange {
  std::string from;
  std::string to;
};

}  // namespace

template <>
struct ArgValue<TimeRange> {
  static Result<TimeRange> read(const json& v) {
    if (!v.is_array() || v.size() != 2 || !v[0].is_string() || !v[1].is_string())
      return fail(invalid_type(v, "a tuple of size 2"));
    return TimeRange{v[0].get<std::string>(), v[1].get<std::string>()};
  }
};

namespace {

Result<textlist::DocumentSlice> document_slice(Call& call, const cmd::DocumentSlice::Args& args) {
  auto reg = std::static_pointer_cast<DocumentRegistration>(std::exchange(call.begun, nullptr));
  const std::string path = TW_TRY(readable_path(args.path));
  // The range is a pair of texts: read again as one, with the argument reader's texts.
  const auto range = TW_TRY(call.args().get_optional<TimeRange>("range"));
  const auto max_bytes = std::clamp<std::uint64_t>(args.max_bytes, 1, kMaxSliceBytes);
  if (range)
    return search::document_time_slice(path, args.encoding, range->from, range->to, max_bytes,
                                       reg->token);
  return textlist::read_text_tail(path, args.encoding, max_bytes);
}

Result<search::DocumentSearchResult> document_search(Call& call,
                                                     const cmd::DocumentSearch::Args& args) {
  auto reg = std::static_pointer_cast<DocumentRegistration>(std::exchange(call.begun, nullptr));
  const std::string path = TW_TRY(readable_path(args.path));
  return search::document_keyword_search(path, args.keyword, args.encoding, reg->token);
}

// A row whose first step runs in request order before its body is queued.
CommandRow with_begin(CommandRow row, std::function<Result<void>(Call&)> begin) {
  row.begin = std::move(begin);
  return row;
}

}  // namespace

std::vector<CommandRow> view_command_rows() {
  return {
      typed_row<cmd::ReadHex>(read_hex),
      typed_row<cmd::ViewText>(view_text),
      typed_row<cmd::ViewRows>(view_rows),
      typed_row<cmd::ViewFind>(view_find),
      typed_row<cmd::BinFind>(bin_find),
      with_begin(typed_row<cmd::DocumentSlice>(document_slice), document_slice_begin),
      with_begin(typed_row<cmd::DocumentSearch>(document_search), document_search_begin),
  };
}

}  // namespace tw::app
