#pragma once
// The editor's AI explanation of a text compare, in two steps so that nothing leaves before the
// user has seen it: `ed_ai_explain_preview` answers what would be sent and its fingerprint (the
// snapshot); `ed_ai_explain` builds everything again from both files, refuses when the snapshot
// or the confirmed AI target no longer match, and answers one explanation per hunk.

#include <string>
#include <vector>

#include "app/dispatch/call.h"
#include "core/ai/config/config.h"
#include "core/ai/features/diff_explain.h"

namespace tw::app {

// The hunks of the compare and the two names, as they would be sent.
struct ExplainInput {
  ai::DiffHunks diff;
  std::string old_name;
  std::string new_name;
};

// SHA-256, 64 lower-case hex digits, of the compact JSON [input, old name, new name].
std::string explain_snapshot(const ExplainInput& input);

inline constexpr std::string_view kExplainBinaryText =
    "二進位檔案不能用 AI 解讀(只支援文字 / 程式碼)";
inline constexpr std::string_view kExplainNoDifferenceText = "兩個檔案的文字行沒有差異,不需要解讀";

std::vector<CommandRow> ai_explain_rows();

}  // namespace tw::app
