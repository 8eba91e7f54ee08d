#pragma once
// The small panel commands: places, reveal_path, enter_target, make_file, double_click_metrics,
// view_encodings, operation_log_info; the picture commands of the file list: thumbnail,
// file_icon_png with file_icon_cancel, sys_icons_ext; and the common folder of a selection.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch/call.h"
#include "base/cancel.h"
#include "base/error.h"
#include "base/record.h"

namespace tw::app {

// One element of sys_icons_ext's `items`.
struct IconRequest {
  std::string ext;
  bool dir = false;
  std::uint32_t px = 0;
};

inline auto record_fields(const IconRequest*) {
  return record<IconRequest>("ExtReq", field("ext", &IconRequest::ext),
                             field("dir", &IconRequest::dir), field("px", &IconRequest::px));
}

std::vector<CommandRow> panel_small_command_rows();

// The icon file_icon_png answers for a local file, as Base64 PNG: a program file's own icon
// (executables, libraries, shortcuts, icon files; none when it carries none), else the desktop
// theme's icon of its content type.
std::optional<std::string> local_file_icon_base64(const std::string& path, std::uint32_t size,
                                                  const CancelToken& cancel);

// The running requests of file_icon_png by the page's request number, at most two at once, and
// the extractor they run. The program keeps one with its managed states, made on first use with
// local_file_icon_base64; a test may put one of its own there first.
struct IconRequests {
  using Extract = std::function<std::optional<std::string>(const std::string&, std::uint32_t,
                                                           const CancelToken&)>;
  static constexpr std::size_t kMaxRunning = 2;
  explicit IconRequests(Extract e = local_file_icon_base64) : extract(std::move(e)) {}
  std::mutex lock;
  std::map<std::uint32_t, std::shared_ptr<CancelSource>> running;
  Extract extract;
};

inline constexpr std::string_view kNotOneFolderText =
    "選取的項目不在同一個資料夾,Windows 右鍵選單只能用在同一個資料夾裡的項目";

// The folder that holds every item of a selection (paths in their written form, "/" or "\"
// separators); the first item's folder as written. Refused when the list is empty, an item has
// no folder, or the folders differ.
Result<std::string> common_folder(const std::vector<std::string>& paths);

}  // namespace tw::app
