/*
 * Follows a start argument from the command line to what the page is told to show: path cleaning,
 * argument parsing, the split into folder and selected item, the JSON, and the one-time answer of
 * `startup_open`. The parsing and cleaning tests are tables of texts and need no disk. The split
 * asks the file system what an item is, so its fixture builds real files and links. The last test
 * puts a request into the managed states and fetches it through the dispatcher.
 */
#include "app/cmds/start_request.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/app.h"
#include "app/dispatch/dispatcher.h"
#include "app/testing/window_host.h"

namespace tw::app {
namespace {

TEST(ParseStartRequest, TakesOnePathAloneOrAfterItsAction) {
  struct Case {
    std::vector<std::string> args;
    std::optional<StartRequest> want;
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{"/home/a/docs"}, StartRequest{"/home/a/docs", OpenAction::Open}},
      {{"  \"/home/a/my docs\"  "}, StartRequest{"/home/a/my docs", OpenAction::Open}},
      {{"--open", "/home/a/x.txt"}, StartRequest{"/home/a/x.txt", OpenAction::Open}},
      {{"--view", "/home/a/x.txt"}, StartRequest{"/home/a/x.txt", OpenAction::View}},
      {{"--edit", "/home/a/x.txt"}, StartRequest{"/home/a/x.txt", OpenAction::Edit}},
      // Switches are compared exactly.
      {{"--VIEW", "/home/a/x.txt"}, std::nullopt},
      {{"--views", "/home/a/x.txt"}, std::nullopt},
      // One argument that is a "--" switch is no path; a lone "-" is.
      {{"--tw-convert"}, std::nullopt},
      {{"--"}, std::nullopt},
      {{"-"}, std::nullopt},  // not absolute
      {{"/a", "/b"}, std::nullopt},
      {{"--open", "/a", "/b"}, std::nullopt},
      // Refused by the path cleaning.
      {{"docs/x.txt"}, std::nullopt},
      {{"C:\\Users\\a"}, std::nullopt},
      {{"file:///home/a"}, std::nullopt},
      {{"--view", "relative.txt"}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Brackets keep the arguments apart in a failure message: `--open` and `/a` print as
    // `[--open][/a]`, and an empty list prints nothing.
    std::string shown;
    for (const auto& a : c.args) shown += "[" + a + "]";
    EXPECT_EQ(parse_start_request(c.args), c.want) << shown;
  }
}

TEST(CleanShellPath, KeepsAbsolutePathsAndRefusesTheRest) {
  // The leading slash counts towards the limit of 32767 units: 1 + 32766 just fits, 1 + 32767 is
  // one too many.
  const std::string long_ok = "/" + std::string(32766, 'a');
  const std::string long_bad = "/" + std::string(32767, 'a');
  // U+10000 needs two UTF-16 units.
  std::string astral = "/";
  // 16383 characters of two units plus the slash make exactly 32767 units, though the text has
  // 65533 bytes. It passes, and one more "a" is refused, which shows that neither bytes nor
  // characters are counted.
  for (int i = 0; i < 16383; ++i) astral += "\xF0\x90\x80\x80";
  struct Case {
    std::string in;
    std::optional<std::string> want;
  };
  // Trimming comes before the control character check, so an outer tab or newline passes while
  // U+0001 at the end is refused. Quotes need not be paired. The U+0085 literal is split because
  // `\x85a` would be read as one escape.
  const Case cases[] = {
      {"/", "/"},
      {"\t/home/a \n", "/home/a"},
      {"\"\"/home/a\"", "/home/a"},
      {"/home/a/what?*|<>.txt", "/home/a/what?*|<>.txt"},  // valid names here
      {"/home/a\\b", "/home/a\\b"},
      {"/home/目錄", "/home/目錄"},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"home/a", std::nullopt},
      {"~/a", std::nullopt},
      {"/home/a\x01", std::nullopt},
      {"/home/a\x7f", std::nullopt},
      {"/home/\xc2\x85"
       "a",
       std::nullopt},                 // U+0085, a C1 control
      {"/home/a\xff", std::nullopt},  // no UTF-8
      {"/srv/http://x", std::nullopt},
      {long_ok, long_ok},
      {long_bad, std::nullopt},
      {astral, astral},
      {astral + "a", std::nullopt},
  };
  // Only the first 40 bytes are shown, since the length cases run to tens of thousands.
  for (const auto& c : cases) EXPECT_EQ(clean_shell_path(c.in), c.want) << c.in.substr(0, 40);
}

class OpenRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's tree.
    // Leftovers would matter: `create_symlink` throws when the link already exists.
    root_ =
        std::filesystem::temp_directory_path() / ("tw-open-request-" + std::to_string(getpid()));
    std::filesystem::create_directories(root_ / "folder");
    std::ofstream(root_ / "file.txt") << "x";
    std::filesystem::create_symlink(root_ / "file.txt", root_ / "to-file");
    std::filesystem::create_symlink(root_ / "folder", root_ / "to-folder");
    // The target is never created, so `lstat` finds the link while `stat` fails.
    std::filesystem::create_symlink(root_ / "missing", root_ / "dangling");
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  std::string at(const char* name) { return (root_ / name).string(); }
  std::filesystem::path root_;
};

TEST_F(OpenRequestTest, AFileIsSelectedInItsFolderAndAFolderIsShown) {
  const std::string r = root_.string();
  struct Case {
    std::string path;
    OpenRequest want;
  };
  // `missing` and `dangling` part at `lstat`: it fails for the first, which stays whole, and
  // succeeds for the second, which is split into folder and name.
  const Case cases[] = {
      {at("file.txt"), {r, "file.txt", OpenAction::View}},
      {at("folder"), {at("folder"), std::nullopt, OpenAction::View}},
      {at("missing"), {at("missing"), std::nullopt, OpenAction::View}},
      {"/", {"/", std::nullopt, OpenAction::View}},
      // A link to a folder lists like the folder; any other link is an item of its folder (a
      // link to a file listed as a folder would show nothing but an error).
      {at("to-folder"), {at("to-folder"), std::nullopt, OpenAction::View}},
      {at("to-file"), {r, "to-file", OpenAction::View}},
      {at("dangling"), {r, "dangling", OpenAction::View}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(open_request_from_path(c.path, OpenAction::View), c.want) << c.path;
}

// Comparing texts also pins the order of the keys, and that an absent selection is written as null
// instead of being left out.
TEST(OpenRequestJson, HasDirSelectAndAction) {
  EXPECT_EQ(to_json_text(open_request_json({"/a", "b.txt", OpenAction::Edit})),
            R"({"dir":"/a","select":"b.txt","action":"edit"})");
  EXPECT_EQ(to_json_text(open_request_json({"/a", std::nullopt, OpenAction::Open})),
            R"({"dir":"/a","select":null,"action":"open"})");
}

TEST(StartupOpen, AnswersThePendingRequestOnce) {
  auto table = *CommandTable::build(start_request_command_rows());
  testing::WindowHost host;
  ManagedStates states;
  EntryOptions options;
  AppContext context{host, states, options};
  // The body is read as soon as `invoke_dispatch` returns, so the helper suits only commands that
  // answer within the call.
  auto call = [&] {
    Call c;
    c.context = &context;
    c.window = "main";
    c.command = "startup_open";
    std::string body;
    shell::Responder respond = [&](Result<shell::Reply> r) { body = shell::to_wire(r).body; };
    EXPECT_TRUE(invoke_dispatch(table, c, respond));
    return body;
  };
  // Nothing pending yet: the program's states hold no request.
  EXPECT_EQ(call(), "null");
  // The first null came from states without a holder. The later ones come from a holder that
  // `take` has emptied. "/" is a folder on every system, so no fixture is needed.
  set_pending_start_request(states, StartRequest{"/", OpenAction::Open});
  EXPECT_EQ(call(), R"({"dir":"/","select":null,"action":"open"})");
  EXPECT_EQ(call(), "null");
  EXPECT_EQ(call(), "null");
}

}  // namespace
}  // namespace tw::app
