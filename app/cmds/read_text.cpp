#include "app/cmds/read_text.h"

#include "app/cmds/transfer_jobs.h"
#include "core/fs/location.h"
#include "core/textlist/text_head.h"
#include "core/vpath/vpath.h"

namespace tw::app {

namespace {

Result<shell::Reply> read_text(Call& call) {
  auto args = call.args();
  const auto path = TW_TRY(args.get<std::string>("path"));
  const auto max_bytes = TW_TRY(args.get_optional<std::uint64_t>("maxBytes"));
  const std::string_view trimmed = vpath::trim_spaces(path);
  if (vpath::split_remote_scheme(trimmed)) return fail(std::string(kRemoteRefusalText));
  const std::string normalized = vpath::normalize_path_text(trimmed);
  // Remote views are opened by the viewer of remote files; none is open in this program.
  if (normalized.starts_with("twstream-")) return fail(std::string(kRemoteViewClosedText));
  fs::OpContext ctx{{}, nullptr, call.window};
  auto at = TW_TRY(fs::resolve(normalized, ctx));
  auto head = TW_TRY(textlist::read_text_head(*at.backend, at.path,
                                              max_bytes.value_or(textlist::kDefaultHeadBytes)));
  return shell::JsonText{to_json_text(textlist::text_head_json(head))};
}

}  // namespace

std::vector<CommandRow> read_text_command_rows() {
  return {{"read_text", HandlerKind::Blocking, read_text}};
}

}  // namespace tw::app
