#include "app/cmds/archive_commands.h"

#include <sys/stat.h>

#include <deque>
#include <filesystem>
#include <mutex>

#include "app/cmds/extract_commands.h"
#include "app/cmds/locations.h"
#include "app/cmds/open_edit.h"
#include "app/cmds/terminal_commands.h"
#include "app/cmds/transfer_jobs.h"
#include "base/utf8.h"
#include "core/archive/options.h"
#include "core/archive/password.h"
#include "core/extract/temp_member.h"
#include "core/fs/location.h"
#include "core/settings/data_dir.h"
#include "core/textlist/member_names.h"
#include "core/tmpdir/tmpdir.h"
#include "core/vpath/vpath.h"
#include "platform/process.h"

namespace tw::app {

namespace {

constexpr HandlerKind kI = HandlerKind::Immediate;
constexpr HandlerKind kB = HandlerKind::Blocking;

// The viewer's copies: at most this many folders stay; older ones are deleted.
constexpr std::size_t kViewCopies = 16;

// The folders of the viewer's copies, oldest first.
class ViewCopies {
 public:
  void add(std::string folder) {
    std::deque<std::string> gone;
    {
      std::lock_guard lock(mutex_);
      folders_.push_back(std::move(folder));
      while (folders_.size() > kViewCopies) {
        gone.push_back(std::move(folders_.front()));
        folders_.pop_front();
      }
    }
    for (const auto& f : gone) remove_copy(f);
  }

 private:
  // The read-only mark goes first, then the folder with what it holds; failures leave it to the
  // removal of the private temporary folder at the end.
  static void remove_copy(const std::string& folder) {
    std::error_code ec;
    namespace stdfs = std::filesystem;
    for (auto it = stdfs::recursive_directory_iterator(folder, ec);
         !ec && it != stdfs::recursive_directory_iterator(); it.increment(ec))
      if (it->is_regular_file(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0600);
    stdfs::remove_all(folder, ec);
  }
  std::mutex mutex_;
  std::deque<std::string> folders_;
};

ViewCopies& view_copies() {
  static ViewCopies copies;
  return copies;
}

// The member path of the three member commands: remote texts are refused before any work.
Result<fs::Place> member_arg(Call& call) {
  auto place = TW_TRY(call.args().get<fs::Place>("virtualPath"));
  if (place.on_server()) return fail(std::string(kRemoteRefusalText));
  return place;
}

Result<shell::Reply> temp_extract(Call& call) {
  const fs::Place path = TW_TRY(member_arg(call));
  const fs::Location& where = path.where;
  if (where.kind != fs::LocationKind::Archive)
    return fail(std::string(extract::kNotArchivePathText));
  const std::string copy = TW_TRY(extract::extract_member_to_temp(
      tmpdir::global_temp_dir(), archive_source_opener(call.context->states), where.text,
      where.inner));
  return json(utf8_lossy(copy));
}

Result<shell::Reply> archive_view_fetch(Call& call) {
  const fs::Place path = TW_TRY(member_arg(call));
  tmpdir::TempDirState& temp = tmpdir::global_temp_dir();
  const std::string copy =
      TW_TRY(extract::open_archive_member(temp, archive_source_opener(call.context->states), path));
  // The numbered folder of the process folder that holds the copy is what goes.
  const std::string base = temp.base() + "/";
  if (copy.starts_with(base))
    view_copies().add(base + copy.substr(base.size(), copy.find('/', base.size()) - base.size()));
  return json(utf8_lossy(copy));
}

Result<shell::Reply> archive_edit_open(Call& call) {
  const fs::Place path = TW_TRY(member_arg(call));
  // The editor is known before anything is extracted.
  const EditorChoice editor = TW_TRY(resolve_editor(settings::app_data_dir()));
  const std::string copy = TW_TRY(extract::open_archive_member(
      tmpdir::global_temp_dir(), archive_source_opener(call.context->states), path));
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
