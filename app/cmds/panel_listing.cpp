#include "app/cmds/panel_listing.h"

#include "app/state/app_state.h"
#include "app/state/managed.h"
#include "core/items/items.h"
#include "core/listing/listing.h"
#include "core/vpath/vpath.h"

namespace tw::app {

// The `sort` argument: one of the four key texts.
template <>
struct ArgValue<vpath::SortKey> {
  static Result<vpath::SortKey> read(const json& v) {
    if (!v.is_string()) return fail(invalid_type(v, "enum SortKey"));
    const auto& text = v.get_ref<const std::string&>();
    if (text == "name") return vpath::SortKey::Name;
    if (text == "ext") return vpath::SortKey::Ext;
    if (text == "size") return vpath::SortKey::Size;
    if (text == "modified") return vpath::SortKey::Modified;
    return fail("unknown variant, expected one of `name`, `ext`, `size`, `modified`");
  }
};

namespace {

Result<shell::Reply> list_dir(Call& call) {
  auto args = call.args();
  const auto path = TW_TRY(args.get<std::string>("path"));
  const auto sort = TW_TRY(args.get_or<vpath::SortKey>("sort", vpath::SortKey::Name));
  const auto desc = TW_TRY(args.get_or<bool>("desc", false));
  const auto panel = TW_TRY(args.get_optional<std::string>("panel"));
  const auto req = TW_TRY(args.get_or<std::uint64_t>("req", 0));
  auto state = TW_TRY(call.context->states.get<AppState>());

  const std::string normalized = vpath::normalize_path_text(path);
  // Without a panel the listing has a flag of its own that nothing else can raise.
  auto token = panel ? listing_begin(state->listings, *panel, req)
                     : std::make_shared<ListingToken>();
  auto result = listing::list_dir_body(normalized, token->cancelled, sort, desc);
  if (panel) listing_end(state->listings, *panel, req);
  if (!result) return fail(std::move(result.error().message));
  return shell::JsonText{listing::list_result_json(*result)};
}

Result<shell::Reply> stat_path(Call& call) {
  const auto path = TW_TRY(call.args().get<std::string>("path"));
  if (vpath::is_virtual_path(path)) return fail(std::string(items::kRemoteUnsupportedText));
  auto entry = items::stat_path_entry(*fs::BackendRegistry::process().local(),
                                      vpath::normalize_path_text(path));
  if (!entry) return fail(std::move(entry.error().message));
  return shell::JsonText{listing::entry_json(*entry)};
}

}  // namespace

std::vector<CommandRow> panel_listing_command_rows() {
  return {
      {"list_dir", HandlerKind::Blocking, list_dir},
      {"stat_path", HandlerKind::Immediate, stat_path},
  };
}

}  // namespace tw::app
