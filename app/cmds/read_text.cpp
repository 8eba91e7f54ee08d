#include "app/cmds/read_text.h"

#include <algorithm>

#include "app/cmds/locations.h"
#include "app/cmds/transfer_jobs.h"
#include "app/lang/lang.h"
#include "contract/read_text.h"
#include "core/fs/location.h"
#include "core/fs/remote_stream.h"
#include "core/textlist/source.h"
#include "core/textlist/text_head.h"
#include "core/vpath/vpath.h"

namespace tw::app {

namespace {

constexpr std::uint64_t kMaxHeadBytes = textlist::kDefaultHeadBytes;

Result<textlist::TextHead> read_text(Call& call, const cmd::ReadText::Args& args) {
  const fs::Place& path = args.path;
  const std::optional<std::uint64_t>& max_bytes = args.max_bytes;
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
    return textlist::read_text_head(source, limit, language);
  }
  fs::OpContext ctx = op_context(call);
  auto at = TW_TRY(fs::resolve(path, ctx));
  return textlist::read_text_head(*at.backend, at.path, limit, ctx.cancel, language);
}

}  // namespace

std::vector<CommandRow> read_text_command_rows() {
  return {typed_row<cmd::ReadText>(read_text)};
}

}  // namespace tw::app
