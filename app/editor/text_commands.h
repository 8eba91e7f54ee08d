#pragma once
// The editor's text documents: `ed_open` reads a local file as text (the encoding found, and
// whether writing it back would change bytes nobody touched) and `ed_save` writes the edited
// text back in one step, refusing a file that changed since the page saw it, asking before a
// save that would lose information, and keeping an undo copy for the journal.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch/call.h"
#include "base/error.h"
#include "base/json.h"
#include "contract/text_commands.h"
#include "core/journal/record.h"

namespace tw::app::editor {

inline constexpr std::uint64_t kTextOpenLimit = 67'108'864;
inline constexpr std::string_view kIsFolderText = "這是資料夾,不是檔案";
inline constexpr std::string_view kReadOnlyText = "檔案是唯讀的";
inline constexpr std::string_view kChangedText = "CHANGED";
inline constexpr std::string_view kTextSaveLabel = "儲存文字檔";

// The open result of `path`, or the error text.
Result<TextDocument> read_text_document(const std::string& path);

struct TextSave {
  std::string path;
  std::string text;
  std::string encoding;
  std::string eol;
  std::int64_t expect_mtime = 0;
  std::optional<std::string> expect_version;
  std::optional<bool> backup;
  // The undo-copy folder; none without a data folder.
  std::optional<std::string> backups_folder;
};

struct TextSaveDone {
  TextSaved result;
  // The undo copy of the old content, its `after` filled with the saved version.
  std::optional<journal::Kept> kept;
  bool replaced = false;
};

// Writes the save; `replaced` tells (also on failure, through `existed`) whether a file was
// there to replace.
Result<TextSaveDone> write_text_document(const TextSave& save, bool& existed);

std::vector<CommandRow> text_document_rows();

}  // namespace tw::app::editor
