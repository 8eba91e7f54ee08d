#include "core/viewer_rules/viewer_rules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace tw::viewer_rules {
namespace {

using Words = std::vector<std::string>;

TEST(ViewerRules, ParseExtensionList) {
  struct Case {
    std::string text;
    Words want;
  } cases[] = {
      {"*.TXT; .log,md | *.Tar.GZ", {"txt", "log", "md", "tar.gz"}},
      {"", {}},
      {"*.*", {"*"}},
      {";;, |", {}},
      {"txt;txt", {"txt", "txt"}},
      // Trimmed of any Unicode white space; separators are only the four characters.
      {"\t.md\u3000\n;\u00a0HTML", {"md", "html"}},
      {"**..Ä", {"ä"}},
      // Full case mapping: one character may become two.
      {"İX", {"i\u0307x"}},
      {".", {}},
      {"a.*.b", {"a.*.b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_extension_list(c.text), c.want) << c.text;
}

TEST(ViewerRules, ExpandArgumentTemplate) {
  const std::string path = "/My Files/a.txt";
  struct Case {
    std::string templ;
    Words want;
  } cases[] = {
      {R"(/view "%1" /ro)", {"/view", path, "/ro"}},
      {"-n -w", {"-n", "-w", path}},
      {R"("")", {"", path}},
      {"", {path}},
      {"  \t ", {path}},
      {R"(ab"c d"e)", {"abc de", path}},
      {"--file=%1 --again=%1%1", {"--file=" + path, "--again=" + path + path}},
      // Any word's marker replaces them all; no path is appended then.
      {"-a %1 -b", {"-a", path, "-b"}},
      {"a\u3000b\nc", {"a", "b", "c", path}},
      {R"(a\ b)", {R"(a\)", "b", path}},
      // An open quote runs to the end.
      {R"(x "y z)", {"x", "y z", path}},
      {"%", {"%", path}},
  };
  for (const auto& c : cases) EXPECT_EQ(expand_argument_template(c.templ, path), c.want) << c.templ;
  // The path is put in as it is, even when it holds the marker or quotes itself.
  EXPECT_EQ(expand_argument_template("%1 x", "/p/%1 \"q\""), (Words{"/p/%1 \"q\"", "x"}));
}

TEST(ViewerRules, IsExeName) {
  struct Case {
    std::string path;
    bool want;
  } cases[] = {
      {R"(C:\Tools\viewer.EXE)", true},
      {"/opt/v/viewer.exe", true},
      {"viewer.Exe", true},
      {R"(C:\Tools\viewer.exe.lnk)", false},
      {R"(C:\Tools\.exe)", false},
      {R"(C:\Tools\viewer.bat)", false},
      {"/opt/v/viewer", false},
      {"/opt/v/", false},
      {"", false},
      {"..", false},
      {"viewer.exee", false},
      {"viewer.", false},
      {"/a.exe/viewer", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_exe_name(c.path), c.want) << c.path;
}

TEST(ViewerRules, RuleForName) {
  const ViewerRule rules[] = {
      {"*.JPG png", "", "ignored"},  // no program: skipped
      {"*.JPG; png", "/usr/bin/first", "%1"},
      {"jpg", "/usr/bin/second", ""},
      {"gz|.TXT", "/usr/bin/third", "-r"},
  };
  struct Case {
    std::string name;
    std::optional<ViewerChoice> want;
  };
  const ViewerChoice first{"/usr/bin/first", "%1"}, third{"/usr/bin/third", "-r"};
  const Case cases[] = {
      {"photo.jpg", first},    {"/a/b/photo.PNG", first},      {"C:\\x\\PHOTO.Jpg", first},
      {"a.tar.gz", third},  // only the last extension counts
      {"notes.txt", third},    {".bashrc", std::nullopt},      {"report.", std::nullopt},
      {"noext", std::nullopt}, {"/a.jpg/noext", std::nullopt}, {"x.bmp", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(viewer_rule_for_name(rules, c.name), c.want) << c.name;
  EXPECT_EQ(viewer_rule_for_name({}, "a.jpg"), std::nullopt);

  // An entry with a dot of its own matches the name's end, before a rule of its last part.
  const ViewerRule dotted[] = {{"*.Tar.GZ", "/usr/bin/tar-viewer", ""},
                               {"gz", "/usr/bin/gz-viewer", ""}};
  const ViewerChoice tar{"/usr/bin/tar-viewer", ""}, gz{"/usr/bin/gz-viewer", ""};
  const Case dotted_cases[] = {
      {"logs.tar.gz", tar}, {"/x/B.TAR.gz", tar},      {"a.gz", gz},
      {"tar.gz", gz},       {"x.targz", std::nullopt},
  };
  for (const auto& c : dotted_cases)
    EXPECT_EQ(viewer_rule_for_name(dotted, c.name), c.want) << c.name;
}

TEST(ViewerRules, FuzzCorpusRunsClean) {
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(TW_VIEWER_RULES_CORPUS)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    ++files;
  }
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace tw::viewer_rules
