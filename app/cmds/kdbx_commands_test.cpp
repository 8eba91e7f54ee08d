// The KeePass commands through their rows, over a database written by pykeepass: the answers'
// shapes, sessions bound to their window, the password wiped from the request.
#include "app/cmds/kdbx_commands.h"

#include <gtest/gtest.h>

#include <chrono>

#include "app/app.h"
#include "app/state/managed.h"
#include "app/testing/entry_harness.h"
#include "base/testing/process.h"
#include "base/testing/temp_dir.h"
#include "core/items/items.h"

namespace tw::app {
namespace {

using tw::testing::TempDir;

// One run through a session's whole life. The steps depend on each other: the number answered by
// the open is used by every later request that reads, and the last close ends it.
TEST(KdbxCommands, OpenBrowseAndClose) {
  TempDir dir;
  // A Python child writes the database and prints the new entry's uuid, which is the id the
  // answers below must carry.
  tw::testing::Child maker(
      "/usr/bin/python3",
      {"-c",
       "import sys\nfrom pykeepass import create_database\n"
       "kp = create_database(sys.argv[1], password='pw')\n"
       "g = kp.add_group(kp.root_group, 'Web')\n"
       "e = kp.add_entry(g, 'Mail', 'alice', 's3cret', url='https://m.example', tags=['a'],\n"
       "                 otp='otpauth://totp/x?secret=JBFHX9CSUMMI2IFV')\n"
       "e.set_custom_property('PIN', '1234')\n"
       "kp.save()\n"
       "print(str(e.uuid))\n",
       dir / "db.kdbx"},
      tw::testing::environment_with({}));
  ASSERT_EQ(maker.wait(std::chrono::minutes(1)), 0) << maker.output();
  // print ends its output with a newline, which would make the id match nothing.
  std::string id = maker.output();
  while (!id.empty() && id.back() == '\n') id.pop_back();

  tw::app::testing::RecordingHost host;
  ManagedStates states;
  EntryOptions options;
  AppContext context{host, states, options};
  const auto rows = kdbx_command_rows();
  // Holds the request body as the last handler left it, which is how the wiping of the password
  // can be seen.
  json last_body;
  // Calls a handler straight from its row and gives back the text that would go to the page. A
  // command without a row answers "no row", so the comparison fails with a readable text.
  auto run = [&](std::string_view command, const json& body, std::string window = "viewer-1") {
    for (const auto& row : rows) {
      if (row.name != command) continue;
      Call call;
      call.window = window;
      call.command = std::string(command);
      call.body = body;
      call.context = &context;
      std::string answer = shell::to_wire(row.handler(call)).body;
      last_body = call.body;
      return answer;
    }
    return std::string("no row");
  };
  // The blanks before the path must be trimmed, and the blank key file must count as none, or this
  // open would fail.
  const std::string opened = run(
      "kdbx_open",
      json{{"path", "  " + dir / "db.kdbx"}, {"password", "pw"}, {"keyFile", "  "},
           {"allowHeavy", false}});
  ASSERT_TRUE(opened.starts_with(R"({"session":)")) << opened;
  // The member must still be a string, only with other contents; reading it as one throws
  // otherwise.
  EXPECT_NE(last_body["password"].get<std::string>(), "pw");
  const json answer = json::parse(opened);
  const std::uint64_t session = answer["session"];
  const auto& tree = answer["tree"];
  EXPECT_EQ(tree["name"], "Passwords");
  EXPECT_EQ(tree["version"], "KDB4(0)");
  // The root group and "Web" below it, which is why "Web" is at index 1 with depth 1.
  ASSERT_EQ(tree["groups"].size(), 2u);
  EXPECT_EQ(tree["groups"][1]["name"], "Web");
  EXPECT_EQ(tree["groups"][1]["depth"], 1);
  ASSERT_EQ(tree["entries"].size(), 1u);
  const auto& entry = tree["entries"][0];
  EXPECT_EQ(entry["id"], id);
  EXPECT_EQ(entry["username"], "alice");
  EXPECT_EQ(entry["hasPassword"], true);
  EXPECT_EQ(entry["hasOtp"], true);
  // The summary's keys in their declared order.
  const std::size_t at = opened.find(R"("entries":[{)");
  ASSERT_NE(at, std::string::npos);
  EXPECT_NE(opened.find(R"("url":"https://m.example","tags":["a"],"icon":null,"hasPassword":true,)"
                        R"("hasOtp":true,"attachments":0,"modified":")",
                        at),
            std::string::npos)
      << opened;

  // A null history asks for the current entry.
  const std::string detail =
      run("kdbx_entry", json{{"session", session}, {"id", id}, {"history", nullptr}});
  EXPECT_NE(detail.find(R"("custom":[{"name":"PIN","protected":false,"value":"1234"}])"),
            std::string::npos)
      << detail;
  // A string answer arrives as quoted JSON, while a refusal is bare text, so `"s3cret"` keeps its
  // quotes and KDBX_LOCKED has none. History 0 is refused because the new entry has no older
  // version.
  const struct {
    std::string_view command;
    json body;
    std::string window, want;
  } cases[] = {
      {"kdbx_reveal", json{{"session", session}, {"id", id}, {"field", "Password"}}, "viewer-1",
       R"("s3cret")"},
      {"kdbx_reveal", json{{"session", session}, {"id", id}, {"field", "Nope"}}, "viewer-1",
       "這個項目沒有這個欄位"},
      {"kdbx_reveal", json{{"session", session}, {"id", id}, {"field", "Password"}}, "viewer-2",
       "KDBX_LOCKED"},
      {"kdbx_entry", json{{"session", session}, {"id", id}, {"history", 0}}, "viewer-1",
       "找不到這個舊版本"},
      {"kdbx_close", json{{"session", session}}, "viewer-2", "null"},
      {"kdbx_open",
       json{{"path", "sftp://h/db.kdbx"}, {"password", "pw"}, {"keyFile", nullptr},
            {"allowHeavy", false}},
       "viewer-1", std::string(items::kRemoteUnsupportedText)},
      {"kdbx_open",
       json{{"path", dir / "db.kdbx"}, {"password", nullptr}, {"keyFile", "sftp://h/k"},
            {"allowHeavy", false}},
       "viewer-1", std::string(items::kRemoteUnsupportedText)},
  };
  // The close from viewer-2 answers null like a real one, yet the session must survive it: the
  // code request below still uses it from viewer-1.
  for (const auto& c : cases) EXPECT_EQ(run(c.command, c.body, c.window), c.want) << c.body.dump();
  // Leaves out history altogether, which must work like null. The code is text, so leading zeros
  // count towards its six characters.
  const json code = json::parse(run("kdbx_totp", json{{"session", session}, {"id", id}}));
  EXPECT_EQ(code["code"].get<std::string>().size(), 6u);
  EXPECT_EQ(code["period"], 30);
  EXPECT_EQ(run("kdbx_close", json{{"session", session}}), "null");
  // A closed session gives the same answer as a session of another window.
  EXPECT_EQ(run("kdbx_totp", json{{"session", session}, {"id", id}}), "KDBX_LOCKED");
}

}  // namespace
}  // namespace tw::app
