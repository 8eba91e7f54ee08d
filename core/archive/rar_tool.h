#pragma once
// The user's own RAR tool (RARLAB's `unrar` or `rar`), for what libarchive cannot read: RAR
// archives whose data or headers are encrypted. The tool is never part of this suite; it is found
// on PATH or chosen by the user (rar_tool.txt in the data folder).
//
// The tool starts from an argument vector, never through a shell: fixed switches, "-cfg-" (the
// user's RAR configuration and RAR environment variable are ignored), then "--", so that no
// archive or member name can be read as a switch. The password goes to its standard input,
// never on its command line. A cancel ends the tool's whole process group.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "core/archive/reader.h"
#include "core/fs/archive.h"

namespace tw::archive {

// What every caller that needs the tool and finds none answers; the page knows it by its
// beginning "需要 WinRAR" and asks for the tool.
inline constexpr std::string_view kRarToolNeededText =
    "需要 WinRAR:這個 RAR 壓縮檔有加密,Tarnwright Desk 不內建 RAR 解密。請安裝 unrar(或 rar),"
    "或指定它的位置";

// The same for a volume set that libarchive cannot read (a volume that ends between two files).
inline constexpr std::string_view kRarSetToolNeededText =
    "需要 WinRAR:這組多卷 RAR 無法直接讀取,請安裝 unrar(或 rar),或指定它的位置";

// --- the tool's output ------------------------------------------------------------------------

// One message of the output reader: a line of the tool's standard output, or (while extracting)
// a percentage of its progress display.
struct ToolOutput {
  enum class Kind : std::uint8_t { Line, Percent };
  Kind kind = Kind::Line;
  std::string line;  // UTF-8 with invalid sequences replaced, trailing '\r' removed
  std::uint8_t percent = 0;
};

// Splits the tool's standard output into lines as the bytes arrive. While extracting, the
// progress display (four backspaces, three characters holding 1 to 3 digits after blanks, and
// '%') becomes a percentage and is taken out of the line.
class RarOutputParser {
 public:
  explicit RarOutputParser(bool extracting) : extracting_(extracting) {}
  using Emit = std::function<void(ToolOutput)>;
  void feed(std::string_view bytes, const Emit& emit);
  // The end of the output: a last unfinished line.
  void finish(const Emit& emit);

 private:
  bool extracting_;
  std::string collected_;
};

// --- running it ---------------------------------------------------------------------------------

// The tool's arguments before the archive: the command ('l' list, 't' test, 'x' extract with
// paths), "-p" (the password then read from standard input) or "-p-" (never ask), "-idc",
// "-scfr", "-y", for 'x' "-o-" (never overwrite), then "-cfg-" and "--".
std::vector<std::string> rar_tool_args(char command, bool password);

// Runs `program` with `args`. The password (when given) and a line feed are written to its
// input. Its output reaches `output` message by message on the calling thread; `cancel` is
// looked at at least every 100 ms and, once raised, ends the tool's process group and answers
// `cancelled_error()`. Answers the exit code, or "無法啟動 {}:{}" when it cannot be started.
Result<int> run_rar_tool(const std::string& program, const std::vector<std::string>& args,
                         const std::optional<std::string>& password, const CancelToken& cancel,
                         const std::function<void(const ToolOutput&)>& output);

// The user text of an exit code, or none when it counts as success (0 and 1). `operation` is
// "密碼檢查", "無法列出內容" or "解壓縮失敗".
std::optional<std::string> rar_exit_text(int code, bool password_given, std::string_view operation);

// --- which tool ---------------------------------------------------------------------------------

// The tool path the user chose (rar_tool.txt), kept for the process; a copy.
std::optional<std::string> stored_rar_tool();
void set_rar_tool_path(std::optional<std::string> path);

// The console tool a chosen path stands for: the path itself when its name is "unrar" or "rar"
// (any letter case, ".exe" allowed) and it is an existing regular file; else none.
std::optional<std::string> console_rar_tool_from(std::string_view path);

// The tool to run: the chosen one when it still stands for a console tool, else "unrar" or "rar"
// found on PATH (`path_value`) or in /usr/local/bin and /opt/rar.
std::optional<std::string> find_rar_tool(std::optional<std::string_view> path_value);
// The same with this process's PATH.
std::optional<std::string> find_rar_tool();

inline constexpr std::string_view kNotRarToolText = "請選 WinRAR 資料夾裡的 UnRAR.exe、Rar.exe 或 WinRAR.exe";
inline constexpr std::string_view kToolNoAnswerText = "這個程式沒有回應";
inline constexpr std::string_view kToolNotRarText = "這個程式看起來不是 WinRAR 的命令列程式";

// Whether `path` is a RAR console tool: it must stand for one (kNotRarToolText), run without
// arguments and end within `limit` (kToolNoAnswerText), and say "rar" in its output
// (kToolNotRarText). Answers the console tool's path.
Result<std::string> check_rar_tool(std::string_view path,
                                   std::chrono::milliseconds limit = std::chrono::seconds(8));

// --- listing and password test -----------------------------------------------------------------

// The members of one listing of the tool ("l"): the table between the first two lines that
// begin with "-----".
std::vector<ArchiveEntry> parse_rar_listing(std::string_view text);

// The members of the local archive whose volumes are `volumes` (in order), listed volume by
// volume; a file continued from one volume into the next is listed once.
Result<std::vector<ArchiveEntry>> rar_tool_list(const std::vector<std::string>& volumes,
                                                const std::optional<std::string>& password);

// Tests `password` on the smallest encrypted file of `entries` ("t"): success, or the tool's
// text (a wrong password answers "密碼錯誤:請重新輸入正確的密碼").
Result<void> rar_tool_password_test(const std::vector<std::string>& volumes,
                                    std::string_view password,
                                    const std::vector<ArchiveEntry>& entries);

// --- extraction ---------------------------------------------------------------------------------

struct RarToolProgress {
  std::string phase;  // "extracting" or "placing"
  std::optional<std::uint8_t> percent;
};

// Extracts the members `selection` picks (names '/'-separated; an empty name picks the whole
// archive) of the local archive `volumes` into the folder `dest` (made with its parents). The
// tool writes into a private folder ".twrar-{pid}-{n}" inside `dest`; only then are regular files
// and folders moved from it into place, each below an open folder without following links and
// never over an existing item (a taken name gets the next free "name (n).ext"). The folder is
// removed in every case. `select` gives, for a member of `entries`, its relative output path, or
// none when it is not selected. Answers the paths made at the top level of `dest`.
using RarSelect = std::function<std::optional<std::string>(const ArchiveEntry& entry)>;
Result<std::vector<std::string>> extract_to_folder(
    const std::vector<std::string>& volumes, const std::vector<std::string>& selection,
    const RarSelect& select, std::string_view dest, const std::optional<std::string>& password,
    const std::vector<ArchiveEntry>& entries, const CancelToken& cancel,
    const std::function<void(const RarToolProgress&)>& progress);

// An archive read through the tool: its listing, one member's data and all members' data, the
// data landed by the tool in a private temporary folder first.
class RarToolArchive {
 public:
  RarToolArchive(fs::ArchiveSource source, std::vector<std::string> volumes,
                 std::optional<std::string> password)
      : source_(std::move(source)), volumes_(std::move(volumes)), password_(std::move(password)) {}

  Result<std::vector<ArchiveEntry>> list(const CancelToken& cancel);
  Result<std::unique_ptr<fs::ByteReader>> member(const std::vector<ArchiveEntry>& entries,
                                                 std::size_t index, const CancelToken& cancel);
  Result<void> for_each(const std::vector<ArchiveEntry>& entries,
                        const ArchiveReader::Visitor& visit, const CancelToken& cancel);
  // rar_tool_password_test with the archive's password.
  Result<void> password_test(const std::vector<ArchiveEntry>& entries);
  // Extraction straight into a folder (see extract_to_folder).
  Result<std::vector<std::string>> extract(const std::vector<std::string>& selection,
                                           const RarSelect& select, std::string_view dest,
                                           const std::vector<ArchiveEntry>& entries,
                                           const CancelToken& cancel,
                                           const std::function<void(const RarToolProgress&)>& progress);

 private:
  Result<void> require_local() const;

  fs::ArchiveSource source_;
  std::vector<std::string> volumes_;
  std::optional<std::string> password_;
};

}  // namespace tw::archive
