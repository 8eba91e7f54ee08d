/*
 * Builds the gate table from its JSON text and keeps one loaded copy for the whole process. The
 * small readers each turn one JSON value into a typed one or return an "invalid gate table" error
 * that says where it stands, and TW_TRY passes the first such error up, so a table loads whole or
 * not at all. Rules are read before the ipc entries, because each entry's rule names are then
 * resolved to pointers into the finished rules map. The shared copy comes from the compiled-in
 * text on first use, and a failed load ends the process.
 */
#include "app/gate/gate_rules.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "base/json.h"

namespace tw::app::gate {

// Generated at build time from web/src/core/gateRules.json.
extern const char kGateRulesText[];
// The array is declared without a bound, so sizeof cannot give its length here; it has to come as
// a value of its own.
extern const std::size_t kGateRulesTextSize;

namespace {

// Indexed by the numeric value of GateKind, so the order must match the enumerators: the
// conversions both ways cast between index and kind.
constexpr std::array<std::string_view, kGateKindCount> kKindTexts = {
    "local", "archive", "results", "sftp", "ftp", "ftps", "dav", "davs"};

Error invalid(std::string_view what) { return Error(fmt::format("invalid gate table: {}", what)); }

// Success with a null pointer means an optional field is absent; with `required` set, success is
// never null, so callers dereference it at once. A field holding JSON null counts as present and
// is left for the typed reader to refuse. The pointer leads into `object` and lives no longer than
// it.
Result<const json*> field(const json& object, std::string_view name, bool required,
                          std::string_view where) {
  auto it = object.find(name);
  if (it == object.end()) {
    if (required) return fail(invalid(fmt::format("{} lacks \"{}\"", where, name)));
    return nullptr;
  }
  return &*it;
}

// Repeated kinds collapse into one bit, and an empty list gives an empty set, which allows
// nothing. An item that is no string ends in the same error as an unknown kind.
Result<KindSet> read_kinds(const json& v, std::string_view where) {
  if (!v.is_array()) return fail(invalid(fmt::format("{} is no list", where)));
  KindSet set;
  for (const json& item : v) {
    auto kind =
        item.is_string() ? gate_kind_from_text(item.get_ref<const std::string&>()) : std::nullopt;
    if (!kind) return fail(invalid(fmt::format("{} holds an unknown kind", where)));
    set.add(*kind);
  }
  return set;
}

Result<std::string> read_string(const json& v, std::string_view where) {
  if (!v.is_string()) return fail(invalid(fmt::format("{} is no string", where)));
  return v.get<std::string>();
}

Result<std::vector<std::string>> read_strings(const json& v, std::string_view where) {
  if (!v.is_array()) return fail(invalid(fmt::format("{} is no list", where)));
  std::vector<std::string> out;
  for (const json& item : v) out.push_back(TW_TRY(read_string(item, where)));
  return out;
}

// An absent flag reads as false; a present one must be a real boolean, so 1 or "true" is an error.
Result<bool> read_flag(const json& rule, std::string_view name, std::string_view where) {
  const json* v = TW_TRY(field(rule, name, false, where));
  if (!v) return false;
  if (!v->is_boolean()) return fail(invalid(fmt::format("{}.{} is no boolean", where, name)));
  return v->get<bool>();
}

Result<GateRule> read_rule(const json& v, const std::string& name) {
  const std::string where = "rule " + name;
  if (!v.is_object()) return fail(invalid(where + " is no object"));
  GateRule rule;
  rule.sources = TW_TRY(read_kinds(*TW_TRY(field(v, "sources", true, where)), where + ".sources"));
  // Absent and empty differ: without the field the optional stays unset, while [] stores a set
  // that allows no destination.
  if (const json* d = TW_TRY(field(v, "destinations", false, where)))
    rule.destinations = TW_TRY(read_kinds(*d, where + ".destinations"));
  if (const json* by = TW_TRY(field(v, "destinationBySource", false, where))) {
    if (!by->is_object()) return fail(invalid(where + ".destinationBySource is no object"));
    for (auto it = by->begin(); it != by->end(); ++it) {
      auto kind = gate_kind_from_text(it.key());
      if (!kind) return fail(invalid(where + ".destinationBySource names an unknown kind"));
      // The slot is the source kind's number: the key "archive" is kind 1 and fills slot 1. Kinds
      // without a key keep an unset slot.
      rule.destination_by_source[std::size_t(*kind)] =
          TW_TRY(read_kinds(*it, where + ".destinationBySource"));
    }
  }
  rule.same_group = TW_TRY(read_flag(v, "sameGroup", where));
  rule.same_sftp = TW_TRY(read_flag(v, "sameSftp", where));
  TW_TRY(read_flag(v, "contextFree", where));  // the page's alone, but typed all the same
  return rule;
}

// Fills in the names only. The rule pointers stay null until load_gate_rules resolves them, so an
// entry is not usable straight from here.
Result<IpcGate> read_ipc(const json& v, const std::string& command) {
  const std::string where = "ipc " + command;
  if (!v.is_object()) return fail(invalid(where + " is no object"));
  IpcGate gate;
  gate.rule_name = TW_TRY(read_string(*TW_TRY(field(v, "rule", true, where)), where + ".rule"));
  gate.sources =
      TW_TRY(read_strings(*TW_TRY(field(v, "sources", true, where)), where + ".sources"));
  if (const json* d = TW_TRY(field(v, "destination", false, where)))
    gate.destination = TW_TRY(read_string(*d, where + ".destination"));
  if (const json* o = TW_TRY(field(v, "optional", false, where)))
    gate.optional = TW_TRY(read_strings(*o, where + ".optional"));
  if (const json* s = TW_TRY(field(v, "serverSide", false, where))) {
    if (!s->is_object()) return fail(invalid(where + ".serverSide is no object"));
    ServerSideGate side;
    side.flag = TW_TRY(read_string(*TW_TRY(field(*s, "flag", true, where)), where + ".flag"));
    side.rule_name = TW_TRY(read_string(*TW_TRY(field(*s, "rule", true, where)), where + ".rule"));
    gate.server_side = std::move(side);
  }
  return gate;
}

}  // namespace

std::string_view gate_kind_text(GateKind kind) { return kKindTexts[std::size_t(kind)]; }

// The match is exact and case-sensitive: "sftp" gives a kind, "SFTP" gives none.
std::optional<GateKind> gate_kind_from_text(std::string_view text) {
  for (std::size_t i = 0; i < kKindTexts.size(); ++i)
    if (kKindTexts[i] == text) return GateKind(i);
  return std::nullopt;
}

// Compares the pattern as written, without expanding it: "b.*" is optional only if the list holds
// that same text.
bool IpcGate::is_optional(std::string_view arg_path) const {
  for (const auto& o : optional)
    if (o == arg_path) return true;
  return false;
}

const GateRule* GateRules::rule(std::string_view name) const {
  auto it = rules.find(name);
  return it == rules.end() ? nullptr : &it->second;
}

const IpcGate* GateRules::ipc_gate(std::string_view command) const {
  auto it = ipc.find(command);
  return it == ipc.end() ? nullptr : &it->second;
}

Result<GateRules> load_gate_rules(std::string_view text) {
  // Strict: a repeated member anywhere makes the text invalid.
  json doc = TW_TRY(parse_json_strict(text));
  if (!doc.is_object()) return fail(invalid("the text is no object"));
  GateRules out;
  // These references point into `doc`, which outlives both loops; whatever goes into `out` is
  // copied from it.
  const json& rules = *TW_TRY(field(doc, "rules", true, "the table"));
  if (!rules.is_object()) return fail(invalid("\"rules\" is no object"));
  for (auto it = rules.begin(); it != rules.end(); ++it)
    out.rules.emplace(it.key(), TW_TRY(read_rule(*it, it.key())));
  const json& ipc = *TW_TRY(field(doc, "ipc", true, "the table"));
  if (!ipc.is_object()) return fail(invalid("\"ipc\" is no object"));
  for (auto it = ipc.begin(); it != ipc.end(); ++it) {
    IpcGate gate = TW_TRY(read_ipc(*it, it.key()));
    // Elements of an unordered_map keep their address when it grows and when it is moved, so this
    // pointer stays good after `out` is returned. It would dangle if the rule were erased or the
    // map copied and the first one destroyed.
    gate.rule = out.rule(gate.rule_name);
    if (!gate.rule) return fail(invalid("ipc " + it.key() + " names a missing rule"));
    if (gate.server_side) {
      gate.server_side->rule = out.rule(gate.server_side->rule_name);
      if (!gate.server_side->rule)
        return fail(invalid("ipc " + it.key() + " names a missing server-side rule"));
    }
    out.ipc.emplace(it.key(), std::move(gate));
  }
  return out;
}

std::string_view gate_rules_text() { return {kGateRulesText, kGateRulesTextSize}; }

const GateRules& gate_rules() {
  // The static is initialised once even under concurrent first calls. The object is never deleted,
  // so the returned reference also holds while other statics are destroyed at exit.
  static const GateRules* loaded = [] {
    auto rules = load_gate_rules(gate_rules_text());
    if (!rules) {
      std::fprintf(stderr, "invalid panel capabilities: %s\n", rules.error().message.c_str());
      std::abort();
    }
    return new GateRules(std::move(*rules));
  }();
  return *loaded;
}

}  // namespace tw::app::gate
