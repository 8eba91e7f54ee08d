#include "app/cmds/panel_small.h"

#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>

#include "app/cmds/locations.h"
#include "app/cmds/panel_guard.h"
#include "app/cmds/panel_records.h"
#include "app/state/managed.h"
#include "base/base64.h"
#include "base/utf8.h"
#include "contract/panel_small.h"
#include "core/file_icons/file_icons.h"
#include "core/file_icons/program_icon.h"
#include "core/fs/local_backend.h"
#include "core/items/items.h"
#include "core/kinds/kinds.h"
#include "core/oplog/oplog.h"
#include "core/settings/data_dir.h"
#include "core/thumbs/thumbs.h"
#include "core/vpath/names.h"
#include "core/vpath/vpath.h"
#include "platform/desktop/reveal.h"
#include "platform/desktop/settings.h"
#include "platform/fs.h"
#include "platform/known_folders.h"
#include "platform/locale_code_pages.h"

namespace tw::app {

namespace {

Result<std::vector<Place>> places(Call&, const cmd::Places::Args&) {
  using platform::KnownFolder;
  static constexpr std::pair<std::string_view, KnownFolder> kFolders[] = {
      {"桌面", KnownFolder::Desktop},         {"下載", KnownFolder::Downloads},
      {"文件", KnownFolder::Documents},       {"圖片", KnownFolder::Pictures},
      {"音樂", KnownFolder::Music},           {"影片", KnownFolder::Videos},
      {"使用者資料夾", KnownFolder::Profile},
  };
  std::vector<Place> out;
  auto add = [&](std::string_view name, const std::optional<std::string>& folder) {
    if (!folder || !platform::stat_path(*folder, true)) return;
    out.push_back(Place{std::string(name), utf8_lossy(*folder)});
  };
  for (const auto& [name, which] : kFolders) add(name, platform::known_folder(which));
  add("暫存", platform::temp_folder());
  return out;
}

Result<std::nullptr_t> reveal_path(Call&, const cmd::RevealPath::Args& args) {
  if (args.path.on_server()) return fail(std::string(items::kRemoteUnsupportedText));
  // Names are not shortened on Linux: the path goes to the file manager as it is.
  TW_TRY(platform::reveal_item(args.path.normal));
  return nullptr;
}

Result<std::string> enter_target(Call&, const cmd::EnterTarget::Args& args) {
  return std::string(
      kinds::enter_target_text(kinds::enter_target_of_name(args.name, args.in_archive)));
}

// Creates the empty file at `real` (as platform::resolve_path gives it); anything already there
// fails. Its folder is opened without following links.
Result<void> create_new_file(const std::string& real) {
  const std::string name = real.substr(real.rfind('/') + 1);
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW;
  int fd = -1;
  if (name.empty()) {
    // The root itself: the system says why it cannot be a new file.
    fd = ::open(real.c_str(), flags, 0666);
  } else {
    const platform::File folder =
        TW_TRY(platform::open_folder_without_links(platform::parent_of(real)));
    fd = ::openat(folder.fd(), name.c_str(), flags, 0666);
  }
  if (fd < 0) return fail(platform::last_os_error());
  ::close(fd);
  return {};
}

Result<std::nullptr_t> make_file(Call& call, const cmd::MakeFile::Args& args) {
  const fs::Place& path = args.path;
  if (path.on_server()) return fail(std::string(items::kRemoteUnsupportedText));
  if (auto refusal = refuse_settings_folder(path)) return fail(std::string(*refusal));
  const std::string& target = path.normal;
  if (auto name = items::last_component(target))
    if (auto refusal = vpath::check_file_name(*name)) return fail(std::string(*refusal));
  // Only absolute local paths: a relative one would land in the working folder.
  if (!vpath::is_posix_form(target)) return fail(fs::bad_local_path_error());

  // The guard's final word looks at the path as the kernel reaches it (a link on the way cannot
  // lead into a settings folder), and the file is made in exactly the folder it looked at.
  auto real = platform::resolve_path(target, false);
  if (real && overlaps_settings_folder(*real)) return fail(std::string(kSettingsFolderText));
  auto made = real ? create_new_file(*real) : Result<void>(fail(real.error()));
  if (auto* records = item_records(call))
    records->note_operation(
        {"create-file", made ? OperationOutcome::Ok : OperationOutcome::Failed, false, {}});
  if (!made) return fail(std::move(made.error()));
  return nullptr;
}

Result<DoubleClickMetrics> double_click_metrics(Call&, const cmd::DoubleClickMetrics::Args&) {
  const auto s = platform::double_click_settings();
  // The desktop gives the distance each way from the first click; the page wants the sides of
  // the rectangle centred on it.
  return DoubleClickMetrics{s.time_ms, 2 * s.distance, 2 * s.distance};
}

std::string_view encoding_name(std::uint32_t cp) {
  switch (cp) {
    case 950:
      return "Big5";
    case 437:
      return "CP437";
    case 65001:
      return "UTF-8";
    case 1200:
      return "UTF-16 LE";
    case 1201:
      return "UTF-16 BE";
    default:
      return "windows-1252";
  }
}

Result<std::vector<EncodingChoice>> view_encodings(Call&, const cmd::ViewEncodings::Args&) {
  const auto pages = platform::locale_code_pages();
  std::vector<EncodingChoice> out;
  for (auto [id, cp] :
       {std::pair<std::string_view, std::uint32_t>{"ANSI", pages.ansi}, {"OEM", pages.oem}})
    out.push_back(EncodingChoice{std::string(id), std::string(encoding_name(cp)), cp});
  return out;
}

// The running log's folder and missed counter; a program that runs no writer has missed
// nothing.
Result<OperationLogInfo> operation_log_info(Call& call, const cmd::OperationLogInfo::Args&) {
  auto log = call.context->states.get<oplog::OperationLog>();
  const std::string directory =
      log ? (*log)->directory() : oplog::log_dir(settings::app_data_dir());
  const std::uint64_t missed = log ? (*log)->missed() : 0;
  return OperationLogInfo{directory, missed};
}

// --- file icons ----------------------------------------------------------------------------

// The program's table, kept with its managed states.
std::shared_ptr<IconRequests> icon_requests(ManagedStates& states) {
  if (auto there = states.get<IconRequests>()) return *there;
  states.manage(std::make_shared<IconRequests>());  // the first registration wins
  return *states.get<IconRequests>();
}

Result<std::optional<std::string>> file_icon_png(Call& call, const cmd::FileIconPng::Args& args) {
  // Read without its outer white space, as the page may hand over a typed path.
  const fs::Place& path = args.path.place;
  const auto size = args.size;
  const auto request = args.request;
  if (path.on_server()) return fail(std::string(items::kRemoteUnsupportedText));

  auto cancel = std::make_shared<CancelSource>();
  auto requests_held = icon_requests(call.context->states);
  auto& requests = *requests_held;
  {
    std::lock_guard guard(requests.lock);
    if (requests.running.size() >= IconRequests::kMaxRunning || requests.running.contains(request))
      return std::nullopt;
    requests.running.emplace(request, cancel);
  }
  auto icon = requests.extract(path.normal, size, cancel->token());
  {
    std::lock_guard guard(requests.lock);
    requests.running.erase(request);
  }
  return icon;
}

Result<std::nullptr_t> file_icon_cancel(Call& call, const cmd::FileIconCancel::Args& args) {
  const auto request = args.request;
  auto requests_held = icon_requests(call.context->states);
  auto& requests = *requests_held;
  std::lock_guard guard(requests.lock);
  if (auto it = requests.running.find(request); it != requests.running.end()) it->second->cancel();
  return nullptr;
}

Result<std::vector<std::optional<std::string>>> sys_icons_ext(Call& call,
                                                              const cmd::SysIconsExt::Args& args) {
  // The program's cache of type icons, kept with its managed states.
  auto& states = call.context->states;
  if (!states.get<file_icons::TypeIconCache>())
    states.manage(std::make_shared<file_icons::TypeIconCache>());  // the first registration wins
  auto cache = *states.get<file_icons::TypeIconCache>();
  std::vector<std::optional<std::string>> out;
  for (const auto& item : args.items) {
    auto png = file_icons::type_icon_png(*cache, item.ext, item.dir, item.px);
    if (png)
      out.push_back("data:image/png;base64," + base64_encode(**png));
    else
      out.push_back(std::nullopt);
  }
  return out;
}

// --- thumbnails ----------------------------------------------------------------------------

Result<shell::BytesReply> thumbnail(Call&, const cmd::Thumbnail::Args& args) {
  // A typed path: read without its outer white space.
  const fs::Place& path = args.path.place;
  const auto size = args.size;
  if (path.on_server_or_in_archive()) return fail(std::string(thumbs::kRemoteOrArchiveText));
  const std::string& local = path.normal;
  if (!vpath::is_posix_form(local)) return fail(fs::bad_local_path_error());
  auto thumb = TW_TRY(thumbs::make_thumbnail(local, size));
  return shell::BytesReply{std::string(thumb.mime), std::move(thumb.bytes)};
}

}  // namespace

Result<std::string> common_folder(const std::vector<std::string>& paths) {
  const auto refuse = [] { return fail(std::string(kNotOneFolderText)); };
  if (paths.empty()) return refuse();
  auto folder_of = [](std::string_view p) -> std::optional<std::string> {
    while (!p.empty() && (p.back() == '\\' || p.back() == '/')) p.remove_suffix(1);
    const auto sep = p.find_last_of("\\/");
    if (sep == std::string_view::npos) return std::nullopt;
    std::string folder(p.substr(0, sep));
    if (folder.empty() || folder == "\\" || folder == "\\\\") {
      // A POSIX item directly under the root lies in "/".
      if (folder.empty() && p.front() == '/') return std::string("/");
      return std::nullopt;
    }
    if (folder.size() == 2 && folder[1] == ':') folder += '\\';
    return folder;
  };
  // Drive-letter and UNC folders compare without case as their file systems do; POSIX folders
  // are compared exactly, since /a and /A are two folders on the usual Linux file systems.
  const bool posix = vpath::is_posix_form(paths.front());
  auto comparable = [posix](std::string folder) {
    if (!posix)
      for (char& c : folder)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    while (folder.size() > 1 && folder.back() == '\\') folder.pop_back();
    return folder;
  };
  const auto first = folder_of(paths.front());
  if (!first) return refuse();
  const std::string key = comparable(*first);
  for (const auto& p : paths) {
    const auto f = folder_of(p);
    if (!f || comparable(*f) != key) return refuse();
  }
  return *first;
}

std::optional<std::string> local_file_icon_base64(const std::string& path, std::uint32_t size,
                                                  const CancelToken& cancel) {
  if (!file_icons::icon_source_kind(path)) return file_icons::file_icon_png(path, size, cancel);
  auto png = file_icons::extract_program_icon(path, size, cancel);
  if (!png) return std::nullopt;
  return base64_encode(*png);
}

std::vector<CommandRow> panel_small_command_rows() {
  return {
      typed_row<cmd::Places>(places),
      typed_row<cmd::RevealPath>(reveal_path),
      typed_row<cmd::EnterTarget>(enter_target),
      typed_row<cmd::MakeFile>(make_file),
      typed_row<cmd::DoubleClickMetrics>(double_click_metrics),
      typed_row<cmd::ViewEncodings>(view_encodings),
      typed_row<cmd::OperationLogInfo>(operation_log_info),
      typed_row<cmd::FileIconCancel>(file_icon_cancel),
      typed_row<cmd::FileIconPng>(file_icon_png),
      typed_row<cmd::SysIconsExt>(sys_icons_ext),
      typed_row<cmd::Thumbnail>(thumbnail),
  };
}

}  // namespace tw::app
