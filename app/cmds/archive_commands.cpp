#include "app/cmds/archive_commands.h"

#include "core/archive/options.h"
#include "core/archive/password.h"
#include "core/fs/location.h"
#include "core/vpath/vpath.h"

namespace tw::app {

namespace {

constexpr HandlerKind kI = HandlerKind::Immediate;
constexpr HandlerKind kB = HandlerKind::Blocking;

Result<std::string> archive_arg(Call& call) {
  return vpath::normalize_path_text(TW_TRY(call.args().get<std::string>("archive")));
}

Result<shell::Reply> archive_set_password(Call& call) {
  const std::string archive = TW_TRY(archive_arg(call));
  auto password = TW_TRY(call.args().get_optional<std::string>("password"));
  if (password && !password->empty()) {
    // Tried on the archive first: a wrong password is never remembered.
    fs::OpContext ctx = op_context(call);
    const fs::ResolvedPath file = TW_TRY(fs::resolve(archive, ctx));
    TW_TRY(archive::check_archive_password({file.backend, file.path, archive}, *password,
                                           ctx.cancel));
  }
  archive::archive_remember_password(archive, std::move(password));
  return json(nullptr);
}

Result<shell::Reply> archive_forget(Call& call) {
  archive::archive_remember_password(TW_TRY(archive_arg(call)), std::nullopt);
  return json(nullptr);
}

Result<shell::Reply> archive_set_encoding(Call& call) {
  const std::string archive = TW_TRY(archive_arg(call));
  auto label = TW_TRY(call.args().get_optional<std::string>("encoding"));
  TW_TRY(archive::archive_remember_encoding(archive, std::move(label)));
  return json(nullptr);
}

Result<shell::Reply> archive_encoding(Call& call) {
  const auto options = archive::archive_session_options(TW_TRY(archive_arg(call)));
  return options.encoding ? json(*options.encoding) : json(nullptr);
}

}  // namespace

std::vector<CommandRow> archive_command_rows() {
  return {
      {"archive_set_password", kB, archive_set_password},
      {"archive_forget", kI, archive_forget},
      {"archive_set_encoding", kI, archive_set_encoding},
      {"archive_encoding", kI, archive_encoding},
  };
}

}  // namespace tw::app
