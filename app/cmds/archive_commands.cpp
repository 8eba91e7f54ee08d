#include "app/cmds/archive_commands.h"

#include "app/cmds/locations.h"
#include "app/cmds/open_edit.h"
#include "app/cmds/terminal_commands.h"
#include "app/cmds/transfer_jobs.h"
#include "app/cmds/view_copies.h"
#include "base/utf8.h"
#include "core/archive/options.h"
#include "core/archive/password.h"
#include "core/extract/temp_member.h"
#include "core/fs/location.h"
#include "core/settings/data_dir.h"
#include "core/textlist/member_names.h"
#include "core/vpath/vpath.h"
#include "platform/process.h"

namespace tw::app {

namespace {

constexpr HandlerKind kI = HandlerKind::Immediate;
constexpr HandlerKind kB = HandlerKind::Blocking;

// The member path of the three member commands: remote texts are refused before any work.
Result<fs::Place> member_arg(Call& call) {
  auto place = TW_TRY(call.args().get<fs::Place>("virtualPath"));
  if (place.on_server()) return fail(std::string(kRemoteRefusalText));
  return place;
}

// A copy handed to another program: it stays until the private temporary folder goes.
std::string handed_out(fs::LocalCopyPtr copy) {
  copy->keep();
  return copy->path();
}

Result<shell::Reply> temp_extract(Call& call) {
  const fs::Place path = TW_TRY(member_arg(call));
  fs::OpContext ctx = op_context(call);
  return json(utf8_lossy(handed_out(TW_TRY(extract::member_to_temp(path, ctx)))));
}

Result<shell::Reply> archive_view_fetch(Call& call) {
  const fs::Place path = TW_TRY(member_arg(call));
  fs::OpContext ctx = op_context(call);
  fs::LocalCopyPtr copy = TW_TRY(extract::open_archive_member(path, ctx));
  const std::string local = copy->path();
  // Kept for the asking window: a viewer window's copies go with it.
  view_copies().add(std::move(copy), call.window);
  return json(utf8_lossy(local));
}

Result<shell::Reply> archive_edit_open(Call& call) {
  const fs::Place path = TW_TRY(member_arg(call));
  // The editor is known before anything is copied.
  const EditorChoice editor = TW_TRY(resolve_editor(settings::app_data_dir()));
  fs::OpContext ctx = op_context(call);
  const std::string copy = handed_out(TW_TRY(extract::open_archive_member(path, ctx)));
  std::vector<std::string> args{copy};
  if (editor.builtin)
    args.push_back("--remote-title=" + path.normal);
  else
    TW_TRY(check_openable_file(copy));
  TW_TRY(platform::start_program(editor.program, args));
  return json(utf8_lossy(copy));
}

Result<std::string> archive_arg(Call& call) {
  return TW_TRY(call.args().get<fs::Place>("archive")).normal;
}

Result<shell::Reply> archive_set_password(Call& call) {
  const fs::Place place = TW_TRY(call.args().get<fs::Place>("archive"));
  const std::string& archive = place.normal;
  auto password = TW_TRY(call.args().get_optional<std::string>("password"));
  if (password && !password->empty()) {
    // Tried on the archive first: a wrong password is never remembered.
    fs::OpContext ctx = op_context(call);
    const fs::ResolvedPath file = TW_TRY(fs::resolve(place, ctx));
    TW_TRY(
        archive::check_archive_password({file.backend, file.path, archive}, *password, ctx.cancel));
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
  // A refusal names the label as it was sent, not in the form it was compared in.
  if (label && !textlist::parse_name_encoding(*label))
    return fail(std::string(textlist::kUnsupportedNameEncodingText) + *label);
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
      {"temp_extract", kB, temp_extract},
      {"archive_view_fetch", kB, archive_view_fetch},
      {"archive_edit_open", kB, archive_edit_open},
  };
}

}  // namespace tw::app
