#include "app/cmds/read_text.h"

#include <algorithm>

#include "app/cmds/locations.h"
#include "app/cmds/transfer_jobs.h"
#include "app/lang/lang.h"
#include "core/fs/location.h"
#include "core/fs/remote_stream.h"
#include "core/textlist/source.h"
#include "core/textlist/text_head.h"
#include "core/vpath/vpath.h"

namespace tw::app {

namespace {

constexpr std::uint64_t kMaxHeadBytes = textlist::kDefaultHeadBytes;

Result<shell::Reply> read_text(Call& call) {
  auto args = call.args();
  const auto path = TW_TRY(args.get<fs::Place>("path"));
  const auto max_bytes = TW_TRY(args.get_optional<std::uint64_t>("maxBytes"));
  if (path.on_server()) return fail(std::string(kRemoteRefusalText));
  // The quick view asks for less and the lister's first look for the default: no page needs
  // more, and a larger count from a page would grow the reply without bound (a device or a huge
  // sparse file reads on and on).
  const std::uint64_t limit = std::min(max_bytes.value_or(kMaxHeadBytes), kMaxHeadBytes);
  // The interface language settles the encoding of a short legacy text, as in the lister.
  const std::string language = current_lang().value_or(std::string());
  // An open remote view is read through its stream, as the lister reads it; a closed one
  // answers that it is closed.
  if (fs::is_stream_path(path.normal)) {
    auto source = TW_TRY(textlist::open_file_or_stream(path.normal));
    auto head = TW_TRY(textlist::read_text_head(source, limit, language));
    return shell::JsonText{to_json_text(textlist::text_head_json(head))};
  }
  fs::OpContext ctx = op_context(call);
  auto at = TW_TRY(fs::resolve(path, ctx));
  auto head = TW_TRY(textlist::read_text_head(*at.backend, at.path, limit, ctx.cancel, language));
  return shell::JsonText{to_json_text(textlist::text_head_json(head))};
}

}  // namespace

std::vector<CommandRow> read_text_command_rows() {
  return {{"read_text", HandlerKind::Blocking, read_text}};
}

}  // namespace tw::app
