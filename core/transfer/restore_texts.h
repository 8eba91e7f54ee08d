#pragma once
// The fixed result texts of the undo and of the restore operations, built in one place so that
// every caller words them alike (the pages translate them by these exact forms).

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "base/error.h"

namespace tw::transfer {

inline std::string text_restored_ai_edit() { return "已復原 AI 文字檔編修"; }
inline std::string text_folder_removed() { return "已移除資料夾"; }
// Restored to `path`, but what stood at the current place could not be cleared.
inline std::string text_restored_but_not_cleared(std::string_view path, const Error& error) {
  return fmt::format("已還原至 {}，無法清除目前位置的項目：{}", path, error.message);
}
inline std::string text_cannot_restore(const Error& error) {
  return fmt::format("無法還原:{}", error.message);
}
inline std::string text_cannot_verify_after_restore(std::string_view path, const Error& error) {
  return fmt::format("還原後無法核對 {}:{}", path, error.message);
}

}  // namespace tw::transfer
