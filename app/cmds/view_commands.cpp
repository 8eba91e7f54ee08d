#include "app/cmds/view_commands.h"

#include <algorithm>

#include "app/cmds/locations.h"
#include "app/cmds/panel_guard.h"
#include "app/cmds/transfer_jobs.h"
#include "app/lang/lang.h"
#include "app/state/app_state.h"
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
Result<std::string> readable_path(const ArgReader& args) {
  const auto path = TW_TRY(args.get<fs::Place>("path"));
  if (path.on_server()) return fail(std::string(kRemoteRefusalText));
  return path.normal;
}

// The interface language settles the automatic encoding of a short text.
std::string interface_language() { return current_lang().value_or(std::string()); }

Result<shell::Reply> read_hex(Call& call) {
  auto args = call.args();
  const std::string path = TW_TRY(readable_path(args));
  const auto offset = TW_TRY(args.get<std::uint64_t>("offset"));
  const auto len = TW_TRY(args.get<std::uint64_t>("len"));
  auto rows = TW_TRY(textlist::read_hex_rows(path, offset, std::min(len, kMaxHexBytes)));
  return shell::JsonText{to_json_text(record_json(rows))};
}

Result<shell::Reply> view_text(Call& call) {
  auto args = call.args();
  const std::string path = TW_TRY(readable_path(args));
  lister::TextWindowArgs w;
  w.offset = TW_TRY(args.get<std::uint64_t>("offset"));
  w.max_bytes = std::min(TW_TRY(args.get<std::uint64_t>("maxBytes")), kMaxWindowBytes);
  w.max_lines = TW_TRY(args.get_or<std::uint64_t>("maxLines", 0));
  w.encoding = TW_TRY(args.get_optional<std::string>("encoding"));
  w.before = TW_TRY(args.get_or<bool>("before", false));
  w.exact = TW_TRY(args.get_or<bool>("exact", false));
  w.language = interface_language();
  auto window = TW_TRY(lister::view_text_window(path, w, platform::locale_code_pages()));
  return shell::JsonText{to_json_text(record_json(window))};
}

Result<shell::Reply> view_rows(Call& call) {
  auto args = call.args();
  const std::string path = TW_TRY(readable_path(args));
  const auto offset = TW_TRY(args.get<std::uint64_t>("offset"));
  const auto rows = TW_TRY(args.get<std::uint64_t>("rows"));
  const auto width = TW_TRY(args.get<std::uint64_t>("width"));
  const auto hex = TW_TRY(args.get<bool>("hex"));
  const auto encoding = TW_TRY(args.get_optional<std::string>("encoding"));
  if (width != 16 && width != 80) return fail(std::string(kUnsupportedRowWidthText));
  auto page = TW_TRY(
      lister::view_rows_page(path, offset, std::min(rows, kMaxRows), width, hex,
                             encoding ? std::optional<std::string_view>(*encoding) : std::nullopt,
                             platform::locale_code_pages(), interface_language()));
  return shell::JsonText{to_json_text(record_json(page))};
}

Result<shell::Reply> view_find(Call& call) {
  auto args = call.args();
  const std::string path = TW_TRY(readable_path(args));
  lister::FindArgs f;
  f.needle = TW_TRY(args.get<std::string>("needle"));
  f.match_case = TW_TRY(args.get<bool>("matchCase"));
  f.whole_word = TW_TRY(args.get<bool>("wholeWord"));
  f.origin = TW_TRY(args.get<std::uint64_t>("origin"));
  f.limit = TW_TRY(args.get<std::uint64_t>("limit"));
  f.backward = TW_TRY(args.get<bool>("backward"));
  f.budget = std::min(TW_TRY(args.get_or<std::uint64_t>("budget", kDefaultFindBudget)),
                      kMaxFindBudget);
  f.encoding = TW_TRY(args.get_optional<std::string>("encoding"));
  f.language = interface_language();
  auto step = TW_TRY(lister::view_find_step(path, f, platform::locale_code_pages()));
  return shell::JsonText{to_json_text(record_json(step))};
}

// The hex view searches the saved file on disk for the bytes of a hex or text entry. A remote
// view is read piece by piece from the server and is not searched.
Result<shell::Reply> bin_find(Call& call) {
  auto args = call.args();
  const auto place = TW_TRY(args.get<fs::Place>("path"));
  if (place.on_server()) return fail(std::string(kRemoteRefusalText));
  if (vpath::trim_spaces(place.text).starts_with(textlist::kRemoteViewPrefix))
    return fail(std::string(kStreamedHexFindText));
  const std::string& path = place.normal;
  if (auto refusal = refuse_settings_folder(place)) return fail(std::string(*refusal));
  const auto values = TW_TRY(args.get<std::vector<std::uint8_t>>("pattern"));
  const std::string pattern(values.begin(), values.end());
  const auto from = TW_TRY(args.get<std::uint64_t>("from"));
  const auto backward = TW_TRY(args.get<bool>("backward"));
  const auto at = TW_TRY(lister::find_bytes(path, pattern, from, backward));
  return shell::JsonText{at ? std::to_string(*at) : std::string("null")};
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
  TW_TRY(readable_path(args));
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

Result<shell::Reply> document_slice(Call& call) {
  auto reg = std::static_pointer_cast<DocumentRegistration>(std::exchange(call.begun, nullptr));
  auto args = call.args();
  const std::string path = TW_TRY(readable_path(args));
  const auto encoding = TW_TRY(args.get<std::string>("encoding"));
  const auto range = TW_TRY(args.get_optional<TimeRange>("range"));
  const auto max_bytes =
      std::clamp<std::uint64_t>(TW_TRY(args.get<std::uint64_t>("maxBytes")), 1, kMaxSliceBytes);
  textlist::DocumentSlice slice =
      range ? TW_TRY(search::document_time_slice(path, encoding, range->from, range->to,
                                                 max_bytes, reg->token))
            : TW_TRY(textlist::read_text_tail(path, encoding, max_bytes));
  return shell::JsonText{to_json_text(record_json(slice))};
}

Result<shell::Reply> document_search(Call& call) {
  auto reg = std::static_pointer_cast<DocumentRegistration>(std::exchange(call.begun, nullptr));
  auto args = call.args();
  const std::string path = TW_TRY(readable_path(args));
  const auto encoding = TW_TRY(args.get<std::string>("encoding"));
  const auto keyword = TW_TRY(args.get<std::string>("keyword"));
  const auto found = TW_TRY(search::document_keyword_search(path, keyword, encoding, reg->token));
  return shell::JsonText{to_json_text(record_json(found))};
}

}  // namespace

std::vector<CommandRow> view_command_rows() {
  return {
      {"read_hex", HandlerKind::Blocking, read_hex},
      {"view_text", HandlerKind::Blocking, view_text},
      {"view_rows", HandlerKind::Blocking, view_rows},
      {"view_find", HandlerKind::Blocking, view_find},
      {"bin_find", HandlerKind::Blocking, bin_find},
      {"document_slice", HandlerKind::Blocking, document_slice, document_slice_begin},
      {"document_search", HandlerKind::Blocking, document_search, document_search_begin},
  };
}

}  // namespace tw::app
