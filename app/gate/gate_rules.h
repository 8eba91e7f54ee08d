#pragma once
// The panel-gate table as the back end reads it: the "rules" and "ipc" sections of the one JSON
// text that the pages import too (web/src/core/gateRules.json, compiled in at build time).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"

namespace tw::app::gate {

// The kinds of location the table's lists name. "results" (the page's search-results pane) is
// never given to a path by the back end.
enum class GateKind : std::uint8_t { Local, Archive, Results, Sftp, Ftp, Ftps, Dav, Davs };
inline constexpr std::size_t kGateKindCount = 8;

std::string_view gate_kind_text(GateKind kind);
std::optional<GateKind> gate_kind_from_text(std::string_view text);

// A set of kinds (the back end only asks for membership; the order of a list matters to the
// page's messages alone).
class KindSet {
 public:
  constexpr KindSet() = default;
  constexpr bool contains(GateKind k) const { return bits_ & bit(k); }
  // "Allowed": the kind is present and in the set.
  constexpr bool allows(std::optional<GateKind> k) const { return k && contains(*k); }
  constexpr void add(GateKind k) { bits_ |= bit(k); }
  constexpr bool empty() const { return bits_ == 0; }

 private:
  static constexpr std::uint8_t bit(GateKind k) { return std::uint8_t(1u << std::uint8_t(k)); }
  std::uint8_t bits_ = 0;
};

struct GateRule {
  KindSet sources;
  // Absent: no general destination list.
  std::optional<KindSet> destinations;
  // Per source kind, overriding `destinations` for that kind.
  std::array<std::optional<KindSet>, kGateKindCount> destination_by_source;
  bool same_group = false;
  bool same_sftp = false;
};

struct ServerSideGate {
  std::string flag;
  std::string rule_name;
  const GateRule* rule = nullptr;
};

struct IpcGate {
  std::string rule_name;
  const GateRule* rule = nullptr;
  std::vector<std::string> sources;
  std::optional<std::string> destination;
  std::vector<std::string> optional;
  std::optional<ServerSideGate> server_side;

  bool is_optional(std::string_view arg_path) const;
};

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Move-only: the ipc entries point at the rules they name.
struct GateRules {
  GateRules() = default;
  GateRules(GateRules&&) = default;
  GateRules& operator=(GateRules&&) = default;
  GateRules(const GateRules&) = delete;
  GateRules& operator=(const GateRules&) = delete;

  std::unordered_map<std::string, GateRule, StringHash, std::equal_to<>> rules;
  std::unordered_map<std::string, IpcGate, StringHash, std::equal_to<>> ipc;

  const GateRule* rule(std::string_view name) const;
  const IpcGate* ipc_gate(std::string_view command) const;
};

// Parses a table text. Other members and fields are skipped; a missing required field, a
// repeated one, one of the wrong JSON type, an unknown kind or a rule name that the rules
// section lacks makes the text invalid.
Result<GateRules> load_gate_rules(std::string_view text);

// The compiled-in table, parsed once on first use (concurrent first calls wait for one build).
// A compiled-in text that does not load stops the program with "invalid panel capabilities".
const GateRules& gate_rules();

// The compiled-in text, byte for byte as in the source tree.
std::string_view gate_rules_text();

}  // namespace tw::app::gate
