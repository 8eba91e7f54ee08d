/*
 * Sends error messages through the full command table and checks the status and exact body of each
 * answer, covering grouping, messages that leave nothing to group, and a missing argument.
 */
#include <gtest/gtest.h>

#include "app/cmds/main_table.h"
#include "app/entry/gated_entry.h"
#include "app/testing/entry_harness.h"

namespace tw::app {
namespace {

// The command answers the local grouping of the messages.
TEST(ExplainErrorsPreview, AnswersTheGroups) {
  testing::RecordingHost host;
  GatedEntry entry(command_table(Program::tarnwright), host, {});
  // The paths /a/b and /c are cut off, so both messages become "busy" and count as 2, ahead of the
  // single "no space". A message that is only a path yields no group.
  const struct {
    std::string args;
    int status;
    std::string body;
  } cases[] = {
      {R"({"errors":["/a/b: busy","no space","/c: busy"]})", 200,
       R"([{"message":"busy","count":2},{"message":"no space","count":1}])"},
      {R"({"errors":["/a/b"]})", 200, "[]"},
      {R"({"errors":[]})", 200, "[]"},
      {"{}", 400,
       "invalid args `errors` for command `ai_explain_errors_preview`: command "
       "ai_explain_errors_preview missing required key errors"},
  };
  for (const auto& c : cases) {
    auto r = testing::call_entry(entry, "ai_explain_errors_preview", c.args);
    EXPECT_EQ(r.status, c.status) << c.args;
    EXPECT_EQ(r.body, c.body) << c.args;
  }
}

}  // namespace
}  // namespace tw::app
