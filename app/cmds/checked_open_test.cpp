// `checked_open` through its command row: the viewer's and the editor's answers for files on
// disk, remote texts, and files that are not what their names say.
#include "app/cmds/checked_open.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "app/app.h"
#include "app/state/managed.h"
#include "app/testing/entry_harness.h"
#include "base/testing/temp_dir.h"
#include "core/items/items.h"
#include "core/kinds/gate.h"

namespace tw::app {
namespace {

using namespace std::string_literals;
using tw::testing::TempDir;

std::string png_bytes() {
  // A 1 x 1 picture, its chunks' sums intact.
  return "\x89PNG\r\n\x1A\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0\x90wS\xDE\0\0\0\x0CIDATx"
         "\x9C"
         "c\xF8\xCF\xC0\0\0\x03\x01\x01\0\xC9\xFE\x92\xEF\0\0\0\0IEND\xAE\x42`\x82"s;
}

std::string pe_bytes() {
  std::string out = "MZ"s + std::string(58, '\0') + "\x40\0\0\0"s;
  out += "PE\0\0\x64\x86\x01\0"s + std::string(12, '\0') + "\xF0\0\x22\0\x0B\x02"s;
  return out + std::string(400 - out.size(), '\0');
}

TEST(CheckedOpenCommand, AnswersTheKindNullOrTheRefusal) {
  TempDir dir;
  testing::RecordingHost host;
  ManagedStates states;
  EntryOptions options;
  AppContext context{host, states, options};
  auto run = [&](const std::string& body) {
    Call call;
    call.window = "main";
    call.command = "checked_open";
    call.body = json::parse(body);
    call.context = &context;
    return shell::to_wire(checked_open_command_rows().front().handler(call)).body;
  };
  auto ask = [&](const std::string& path, bool editor) {
    return run(R"({"path":)" + to_json_text(json(path)) + (editor ? R"(,"forEditor":true})" : "}"));
  };
  tw::testing::write_text(dir / "a.png", png_bytes());
  tw::testing::write_text(dir / "jpeg.png", "\xFF\xD8\xFF\xE0 a JPEG");
  tw::testing::write_text(dir / "a.exe", pe_bytes());
  tw::testing::write_text(dir / "notes.txt", "text");
  const std::string refused(kOpenFormatRefusedText);
  const struct {
    std::string path;
    bool editor;
    std::string want;
  } cases[] = {
      {dir / "a.png", false, R"("image")"},
      {dir / "a.png", true, R"("image")"},
      {"  " + dir / "a.png", false, R"("image")"},  // surrounding spaces are dropped
      {dir / "jpeg.png", false, refused},           // the bytes of another format
      {dir / "a.exe", false, R"("external")"},
      {dir / "a.exe", true, "null"},  // the editor has no view for programs
      {dir / "notes.txt", false, "null"},
      {dir / "notes.txt", true, "null"},
      {dir / "missing.log", false, "null"},  // no kind: not even opened
      {dir / "missing.png", false, refused},
      {dir.path() + "/a.zip>/inner.png", false, refused},
      {"sftp://host/a.png", false, std::string(items::kRemoteUnsupportedText)},
      {" SFTP://host/a.png", true, std::string(items::kRemoteUnsupportedText)},
  };
  for (const auto& c : cases) EXPECT_EQ(ask(c.path, c.editor), c.want) << c.path << c.editor;
  EXPECT_EQ(run(R"({"path":5})"),
            "invalid args `path` for command `checked_open`: invalid type: integer `5`, expected a "
            "string");

  // A file another program has open for writing.
  const int writer = ::open((dir / "a.png").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  EXPECT_EQ(ask(dir / "a.png", false), kinds::kFileInUseText);
  EXPECT_EQ(ask(dir / "a.png", true), kinds::kFileInUseText);
  ::close(writer);
}

}  // namespace
}  // namespace tw::app
