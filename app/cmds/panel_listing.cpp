#include "app/cmds/panel_listing.h"

#include <memory>
#include <optional>
#include <utility>

#include "app/cmds/listing_results.h"
#include "app/state/app_state.h"
#include "app/state/managed.h"
#include "core/fs/location.h"
#include "core/items/items.h"
#include "core/listing/listing.h"
#include "contract/panel_listing.h"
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

// The first step of list_dir, in request order: registers the listing for its panel, which
// cancels the older listing of that panel.
struct ListingRegistration {
  std::shared_ptr<AppState> state;
  std::optional<std::string> panel;
  std::uint64_t req = 0;
  CancelToken token;

  ~ListingRegistration() {
    // The registration goes when the listing ends, however it ends.
    if (panel && state) listing_end(state->listings, *panel, req);
  }
};

Result<void> list_dir_begin(Call& call) {
  auto args = call.args();
  // The arguments are checked in their order here, so a bad one is named as the body would.
  TW_TRY(args.get<std::string>("path"));
  TW_TRY(args.get_or<vpath::SortKey>("sort", vpath::SortKey::Name));
  TW_TRY(args.get_or<bool>("desc", false));
  // Everything is read before the registration exists: it ends a listing when it goes, so it
  // must never be half made.
  auto panel = TW_TRY(args.get_optional<std::string>("panel"));
  const auto req = TW_TRY(args.get_or<std::uint64_t>("req", 0));
  auto state = TW_TRY(call.context->states.get<AppState>());
  auto reg = std::make_shared<ListingRegistration>();
  reg->state = std::move(state);
  reg->panel = std::move(panel);
  reg->req = req;
  // Without a panel the listing has a token that nothing can raise.
  if (reg->panel) reg->token = listing_begin(reg->state->listings, *reg->panel, reg->req);
  call.begun = std::move(reg);
  return {};
}

Result<listing::ListResult> list_dir(Call& call, const cmd::ListDir::Args& args) {
  auto reg = std::static_pointer_cast<ListingRegistration>(std::exchange(call.begun, nullptr));
  // The sort key is one of four texts: read again as the key, with the argument reader's texts.
  const auto sort = TW_TRY(call.args().get_or<vpath::SortKey>("sort", vpath::SortKey::Name));

  // A connection that must ask first (a host key) asks the calling window's prompt; a cancel of
  // the listing ends that wait too.
  fs::OpContext ctx = op_context(call, reg->token);
  auto result = listing::list_dir_body(args.path, ctx, sort, args.desc);
  if (!result && is_cancelled(result.error())) return fail(std::string(kListingCancelledText));
  if (!result) return fail(std::move(result.error().message));
  return std::move(*result);
}

Result<vpath::Entry> stat_path(Call& call, const cmd::StatPath::Args& args) {
  const fs::Place& path = args.path;
  // An immediate command runs on the one ordered worker: it must never wait for a server to
  // connect or a question to be answered, so remote locations are refused before resolving.
  if (path.kind() == fs::LocationKind::Remote)
    return fail(std::string(items::kRemoteUnsupportedText));
  fs::OpContext ctx = op_context(call);
  const fs::ResolvedPath at = TW_TRY(fs::resolve(path, ctx));
  auto entry = items::stat_path_entry(*at.backend, at.path, ctx.cancel);
  if (!entry) return fail(std::move(entry.error().message));
  return std::move(*entry);
}

}  // namespace

std::vector<CommandRow> panel_listing_command_rows() {
  CommandRow list = typed_row<cmd::ListDir>(list_dir);
  list.begin = list_dir_begin;
  return {
      std::move(list),
      typed_row<cmd::StatPath>(stat_path),
  };
}

}  // namespace tw::app
