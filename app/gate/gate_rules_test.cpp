/*
 * Tests the table loader from two sides: the compiled-in table must equal the source file byte for
 * byte and load with the expected entries, and small handwritten tables show which faults make a
 * text invalid and which extras are skipped. The first test needs the source tree at run time,
 * through TW_SOURCE_DIR.
 */
#include "app/gate/gate_rules.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace tw::app::gate {
namespace {

TEST(GateRules, CompiledTableIsTheSharedFileAndLoads) {
  // Binary mode keeps the file's "\r\n" line ends unchanged on every platform, which the byte
  // comparison relies on.
  std::ifstream in(std::string(TW_SOURCE_DIR) + "/web/src/core/gateRules.json", std::ios::binary);
  std::stringstream file;
  file << in.rdbuf();
  EXPECT_EQ(gate_rules_text(), file.str());
  EXPECT_TRUE(gate_rules_text().ends_with("}\r\n"));

  const GateRules& rules = gate_rules();
  // Exact totals, so adding or removing a rule or an ipc entry in the table means changing these
  // numbers too.
  EXPECT_EQ(rules.rules.size(), 31u);
  EXPECT_EQ(rules.ipc.size(), 79u);
  EXPECT_EQ(&gate_rules(), &rules);  // built once

  const GateRule* copy = rules.rule("copy");
  ASSERT_TRUE(copy);
  EXPECT_TRUE(copy->same_group);
  ASSERT_TRUE(copy->destinations);
  EXPECT_TRUE(copy->destinations->contains(GateKind::Archive));
  // Archive sources have a destination list of their own, which is checked apart from the general
  // one above.
  const auto& from_archive = copy->destination_by_source[std::size_t(GateKind::Archive)];
  ASSERT_TRUE(from_archive);
  EXPECT_TRUE(from_archive->contains(GateKind::Local));
  EXPECT_FALSE(from_archive->contains(GateKind::Sftp));

  const IpcGate* run_copy = rules.ipc_gate("run_copy");
  ASSERT_TRUE(run_copy && run_copy->server_side);
  // Comparing addresses, not contents, proves that the entry points at the rule held in this same
  // table.
  EXPECT_EQ(run_copy->rule, rules.rule("physicalTransfer"));
  EXPECT_EQ(run_copy->server_side->rule, rules.rule("sftpPair"));
  EXPECT_EQ(rules.ipc_gate("cancel_list"), nullptr);
  // Command names are matched with their case.
  EXPECT_EQ(rules.ipc_gate("Run_copy"), nullptr);
  // The page-only section is skipped.
  EXPECT_EQ(rules.rule("file.copy"), nullptr);
}

// Each text is meant to fail for a single fault, such as a repeated member, a wrong type, an
// unknown kind, a missing field or an unresolved rule name; the streamed text shows which one
// loaded.
TEST(GateRules, RefusesInvalidTexts) {
  const char* texts[] = {
      R"({"rules": {}, "rules": {}, "ipc": {}})",
      R"({"rules": {"a": {"sources": ["local"], "sources": ["sftp"]}}, "ipc": {}})",
      R"({"rules": {"a": {}}, "ipc": {}})",
      R"({"rules": {"a": {"sources": "local"}}, "ipc": {}})",
      R"({"rules": {"a": {"sources": ["nowhere"]}}, "ipc": {}})",
      R"({"rules": {"a": {"sources": [], "sameGroup": 1}}, "ipc": {}})",
      R"({"rules": {"a": {"sources": [], "destinationBySource": {"local": "local"}}}, "ipc": {}})",
      R"({"rules": {"a": {"sources": []}}, "ipc": {"c": {"rule": "b", "sources": []}}})",
      R"({"rules": {"a": {"sources": []}}, "ipc": {"c": {"rule": "a"}}})",
      R"({"rules": {"a": {"sources": []}}, "ipc": {"c": {"rule": "a", "sources": [],
          "serverSide": {"flag": "f", "rule": "z"}}}})",
      R"({"rules": {"a": {"sources": []}}})",
      R"([])",
  };
  for (const char* text : texts) EXPECT_FALSE(load_gate_rules(text)) << text;

  auto ok = load_gate_rules(
      R"({"other": 1, "rules": {"a": {"sources": [], "extra": 5, "contextFree": true}},
          "ipc": {"c": {"rule": "a", "sources": ["x"], "note": "skipped"}}})");
  ASSERT_TRUE(ok) << ok.error().message;
  // The table has been moved into the result by now, so this also checks that the rule pointer
  // survived the move.
  EXPECT_EQ(ok->ipc.at("c").rule, ok->rule("a"));
}

}  // namespace
}  // namespace tw::app::gate
