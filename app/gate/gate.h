#pragma once
// The panel gate: before a gated command runs, its location arguments are checked against the
// table's rule for it (which kinds of location the items and the destination may lie on, and
// whether they must share one place or one SFTP connection). Also the SFTP-only checks that the
// SFTP commands of other areas call.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/gate/gate_rules.h"
#include "base/error.h"
#include "base/json.h"
#include "core/fs/place.h"
#include "core/vpath/vpath.h"

namespace tw::app::gate {

// Refusal texts of the back-end gate (the page translates them).
inline constexpr std::string_view kRefusedText = "此操作不支援所選的來源或目的地。";
inline constexpr std::string_view kSameSftpText = "來源與目的地必須在同一筆 SFTP 連線。";
inline constexpr std::string_view kSameGroupText = "選取的項目必須在同一個位置";
inline constexpr std::string_view kSftpOnlyText = "此遠端功能只支援 SFTP";
inline constexpr std::string_view kServerCopyText = "伺服器端複製需要同一筆已儲存的 SFTP 連線";
inline constexpr std::string_view kToolCountText = "請選取 1 至 64 個 SFTP 項目";
inline constexpr std::string_view kToolFolderText = "SFTP 權限操作只接受同一個資料夾內的選取項目";

// The gate kind of a place, or none ("search:" texts, unparsable remote texts, blank texts).
// A text with a server's scheme has that server's kind, also when it names a place inside an
// archive there ("sftp://h/a.zip>x" is "sftp"), and none unless the whole text parses. Read from
// the place's classification by the location seam: texts the seam cannot resolve on this
// machine (relative, drive letters, UNC) keep the kind of their form and are refused by
// `gate_check_command`.
std::optional<GateKind> gate_path_kind(const fs::Place& place);

// Collects the strings that `arg_path` ("a.b", "sources.*", "inputs.*.path") selects in `value`
// into `out`, in the order found; the views point into `value`.
Result<> gate_collect_paths(const json& value, std::string_view arg_path, bool optional,
                            std::vector<std::string_view>& out);

// `destination` is null when the command names none.
Result<> gate_rule_eval(const GateRule& rule, std::span<const fs::Place> sources,
                        const fs::Place* destination);

// Checks a command's arguments against its ipc entry; a command the table does not gate passes.
// The path arguments are read as places once, here.
// Besides the table's rule, a path the location seam cannot resolve on this machine (relative,
// a drive letter, UNC in either spelling; also as an archive path's archive) is refused: the
// back end never acts relative to its working folder.
Result<> gate_check_command(const GateRules& rules, std::string_view command, const json& args);
// The same, handing the places it read to `read` (sources first, then the destination), so the
// command's argument reader takes them instead of reading the texts again.
Result<> gate_check_command(const GateRules& rules, std::string_view command, const json& args,
                            std::vector<fs::Place>& read);

// --- SFTP checks -----------------------------------------------------------------------------

Result<vpath::RemoteUrl> require_sftp_path(const GateRules& rules, const fs::Place& place);

// Finds the saved connection profile of a location (the remote hub's profile store): none when
// no profile matches; an error (its text for the user) when the profiles cannot be read.
using ProfileFinder = std::function<Result<std::optional<json>>(const vpath::RemoteKey&)>;

struct SftpPair {
  vpath::RemoteUrl source;
  vpath::RemoteUrl destination;
  // The saved profile of their connection, as the profile store holds it.
  json profile;
};

Result<SftpPair> sftp_pair_connection(const GateRules& rules, const ProfileFinder& find_profile,
                                      const fs::Place& source, const fs::Place& destination);

struct SftpToolTargets {
  vpath::RemoteUrl directory;
  std::vector<vpath::RemoteUrl> items;
};

Result<SftpToolTargets> sftp_tool_targets(const GateRules& rules, const fs::Place& directory,
                                          std::span<const std::string> items);

}  // namespace tw::app::gate
