/*
 * Answers the About dialog's commands and the update status. The notice files are looked up anew
 * on each call, in folders derived from the running program's place and `XDG_DATA_DIRS`.
 * `about_info` reports only whether and where they were found, while `about_license` returns their
 * text; both use the same folders, so their answers agree. `about_command_rows` ties the handlers
 * to their commands.
 */
#include "app/cmds/about.h"

#include <cstdlib>

#include "contract/about.h"
#include "core/about/about.h"
#include "core/settings/data_dir.h"
#include "platform/desktop/open_with.h"
#include "platform/terminals.h"
#include "shell/core/app_config.h"

namespace tw::app {

namespace {

constexpr std::string_view kLicenseName = "LICENSE";
constexpr std::string_view kThirdPartyName = "THIRD-PARTY-LICENSES.txt";

constexpr std::string_view kRarNotice =
    "RAR 支援:本程式以 libarchive 讀取 RAR 壓縮檔,加密的 RAR 壓縮檔則交給您自行安裝的 unrar "
    "工具解開。RAR 格式的授權只允許解壓縮,不允許撰寫與 RAR 相容的壓縮程式或重建 RAR 壓縮演算法,"
    "因此本程式只解壓縮 RAR 壓縮檔,從不建立 RAR 壓縮檔。各元件的完整授權條款收錄在安裝資料夾的 "
    "THIRD-PARTY-LICENSES.txt。";

// Stands in for the missing file and repeats the RAR notice, so that those terms can be read even
// then.
std::string third_party_builtin() {
  return "找不到 " + std::string(kThirdPartyName) +
         "。這個檔案通常和 tarnwright 程式一起安裝在安裝資料夾(例如 /usr/share/tarnwright);"
         "可攜版在解壓縮時可能遺漏了它。\n\n最重要的一項:\n" +
         std::string(kRarNotice) +
         "\n\n其他元件採用寬鬆授權(MIT / Apache-2.0 / BSD / ISC / Unlicense)或 LGPL 授權。";
}

// Names the target the program was built for, not the machine: an x86 build on a 64-bit system
// still says `x86`.
std::string_view architecture() {
#if defined(__x86_64__)
  return "x64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "x86";
#else
  return "unknown";
#endif
}

// An unknown program folder becomes no folder, and an unset variable becomes empty text, which
// selects the XDG default.
std::vector<std::string> search_folders() {
  const std::string program = platform::own_program_folder().value_or(std::string());
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  return about_search_folders(program.empty() ? std::nullopt : std::optional(program),
                              dirs ? dirs : "");
}

Result<AboutInfo> about_info(Call&, const cmd::AboutInfo::Args&) {
  const auto folders = search_folders();
  const auto license = about::find_notice_file(kLicenseName, folders, "");
  const auto third = about::find_notice_file(kThirdPartyName, folders, third_party_builtin());
  return AboutInfo{
      .version = std::string(shell::kVersionText),
      .architecture = std::string(architecture()),
      .homepage = std::string(kHomepage),
      .shell_version = std::string(shell::kVersionText),
      // The web view's version is known only to the windowing shell.
      .webview_version = std::nullopt,
      .portable = settings::portable_data_dir().has_value(),
      .unrar_notice = std::string(kRarNotice),
      .license_found = license.found,
      .third_party_found = third.found,
      .third_party_path = third.path,
      .third_party_problem = third.problem,
  };
}

// `which` must match exactly, so `LICENSE` is refused. The licence has no built-in text to fall
// back on, unlike the third-party list.
Result<LicenseText> about_license(Call&, const cmd::AboutLicense::Args& args) {
  about::NoticeLookup found;
  if (args.which == "license")
    found = about::find_notice_file(kLicenseName, search_folders(), "");
  else if (args.which == "third-party")
    found = about::find_notice_file(kThirdPartyName, search_folders(), third_party_builtin());
  else
    return fail(std::string(kUnknownLicenseText));
  return LicenseText{found.file, found.found, found.path, found.text, found.problem};
}

Result<std::nullptr_t> about_open_website(Call&, const cmd::AboutOpenWebsite::Args&) {
  TW_TRY(platform::open_uri(std::string(kHomepage)));
  return nullptr;
}

// No update service is built into this program: automatic update is never configured.
Result<UpdateStatus> update_status(Call&, const cmd::UpdateStatus::Args&) {
  return UpdateStatus{"disabled", std::nullopt, std::nullopt};
}

}  // namespace

// For `/usr/bin` and an empty list this gives `/usr/bin`, `/usr/bin/resources`,
// `/usr/share/tarnwright` and `/usr/local/share/tarnwright`; the default's own `/usr/share` entry
// is already there and is not repeated.
std::vector<std::string> about_search_folders(const std::optional<std::string>& program_folder,
                                              std::string_view xdg_data_dirs) {
  std::optional<std::string> resources;
  if (program_folder) {
    std::string prefix = *program_folder;
    while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
    // Trailing slashes are gone by now, so cutting here removes the last folder name: `/usr/bin/`
    // leads to `/usr`. A name without a slash gives no data folder.
    const auto slash = prefix.rfind('/');
    if (slash != std::string::npos)
      resources = (slash == 0 ? std::string() : prefix.substr(0, slash)) + "/share/tarnwright";
  }
  std::vector<std::string> more;
  if (xdg_data_dirs.empty()) xdg_data_dirs = "/usr/local/share:/usr/share";
  std::size_t start = 0;
  // An empty entry, even after a final colon, is passed over by the slash test below. After the
  // last entry `start` is one past the length, which ends the loop.
  while (start <= xdg_data_dirs.size()) {
    auto end = xdg_data_dirs.find(':', start);
    if (end == std::string_view::npos) end = xdg_data_dirs.size();
    const std::string_view dir = xdg_data_dirs.substr(start, end - start);
    // Relative entries are to be ignored, as the XDG rules say.
    if (dir.starts_with('/')) more.push_back(settings::join_path(dir, "tarnwright"));
    start = end + 1;
  }
  return about::add_folders(about::about_text_folders(program_folder, resources), more);
}

std::vector<CommandRow> about_command_rows() {
  return {
      typed_row<cmd::AboutInfo>(about_info),
      typed_row<cmd::AboutLicense>(about_license),
      typed_row<cmd::AboutOpenWebsite>(about_open_website),
      typed_row<cmd::UpdateStatus>(update_status),
  };
}

}  // namespace tw::app
