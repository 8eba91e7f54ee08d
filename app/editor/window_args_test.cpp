/*
 * Table tests of the functions that read the editor's command line, and of the one that takes a
 * theme from the settings text. A row holds the arguments without the program path and the value
 * wanted; with_program puts the path in front before the reader is called. The tests share no
 * state, so they can run in any order.
 */
#include "app/editor/window_args.h"

#include <gtest/gtest.h>

namespace tw::app::editor {
namespace {

using Args = std::vector<std::string>;

// Takes the list by value, so the const row it is called with stays as written. An empty row
// becomes a list holding just the program path, which is a start without arguments.
Args with_program(Args rest) {
  rest.insert(rest.begin(), "/usr/bin/twedit");
  return rest;
}

// Length decides for hyphens: "-" comes back as a path, while "--" counts as a switch and yields
// nothing, even as the last argument.
TEST(EditorArgs, DocumentIsTheFirstArgumentThatIsNoSwitch) {
  struct Case {
    Args args;
    std::optional<std::string> want;
  } cases[] = {
      {{}, std::nullopt},
      {{"a.txt", "--tw-ocr"}, "a.txt"},
      {{"--theme=dark", "b.txt", "c.txt"}, "b.txt"},
      // One character, or a lone hyphen, is a path, not a switch.
      {{"-"}, "-"},
      {{"--remote-title=x", "--"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(document_arg(with_program(c.args)), c.want);
}

// The switch may stand between the two paths, and other switches are skipped. It is matched whole
// and by case, so "--compare=1" and "--Compare" turn nothing on even with two paths present.
TEST(EditorArgs, CompareNeedsTheExactSwitchAndTwoPaths) {
  using Pair = std::pair<std::string, std::string>;
  struct Case {
    Args args;
    std::optional<Pair> want;
  } cases[] = {
      {{"--compare", "a.txt", "b.txt"}, Pair{"a.txt", "b.txt"}},
      {{"a.txt", "--compare", "b.txt", "--theme=dark"}, Pair{"a.txt", "b.txt"}},
      {{"--compare", "a.txt"}, std::nullopt},
      {{"a.txt", "b.txt"}, std::nullopt},
      {{"--compare=1", "a.txt", "b.txt"}, std::nullopt},
      {{"--Compare", "a.txt", "b.txt"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(compare_args(with_program(c.args)), c.want);
}

// The last --save-as decides even when it is empty: "one" followed by an empty value gives no
// name, not "one".
TEST(EditorArgs, RemoteInfoTakesTheExactFlagAndTheLastSaveAs) {
  struct Case {
    Args args;
    bool readonly;
    std::optional<std::string> save_as;
  } cases[] = {
      {{}, false, std::nullopt},
      {{"--remote-readonly", "--remote-readonly"}, true, std::nullopt},
      {{"--remote-readonlyx", "--REMOTE-READONLY"}, false, std::nullopt},
      {{"--save-as=one", "--save-as=two"}, false, "two"},
      {{"--save-as=one", "--save-as="}, false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto info = remote_info(with_program(c.args));
    EXPECT_EQ(info.readonly, c.readonly);
    EXPECT_EQ(info.save_as, c.save_as);
  }
  // The program path is never read as an argument.
  EXPECT_FALSE(remote_info(Args{"--remote-readonly"}).readonly);
}

TEST(EditorArgs, RemoteTitleDropsControlsAndKeepsFiveHundredCharacters) {
  const std::string han = "遠";  // three bytes, one character
  std::string long_title;
  // 600 characters of three bytes are 1800 bytes, and the wanted cut is 500 characters or 1500
  // bytes. A limit that counted bytes would fail here or split a character.
  for (int i = 0; i < 600; ++i) long_title += han;
  std::string cut;
  for (int i = 0; i < 500; ++i) cut += han;
  // In the "abcd" row the literal is broken into pieces because a hex escape takes every hex digit
  // after it: "\x7f" directly followed by "c" would be read as one longer escape.
  struct Case {
    Args args;
    std::optional<std::string> want;
  } cases[] = {
      {{}, std::nullopt},
      {{"--remote-title=" + long_title}, cut},
      {{"--remote-title=a\tb\x7f"
        "c\xc2\x85"
        "d"},
       "abcd"},
      // Control characters only: passed over for a later title.
      {{"--remote-title=\x01\x02", "--remote-title=later"}, "later"},
      {{"--remote-title="}, std::nullopt},
      {{"--remote-title=first", "--remote-title=second"}, "first"},
  };
  for (const auto& c : cases) EXPECT_EQ(remote_title(with_program(c.args)), c.want);
}

// Only the first --theme argument is looked at. With "blue" then "dark" the unknown "blue" ends
// the search, unlike the title reader, which passes over a title with nothing left in it.
TEST(EditorArgs, ThemeIsTheFirstThemeArgumentWhenItNamesAKnownTheme) {
  struct Case {
    Args args;
    std::optional<std::string> want;
  } cases[] = {
      {{"--theme=silver"}, "silver"},
      {{"--theme=system"}, std::nullopt},
      {{"--theme=blue", "--theme=dark"}, std::nullopt},
      {{"--theme=DARK"}, std::nullopt},
      {{"a.txt"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(arg_theme(with_program(c.args)), c.want);
}

// A byte order mark in front is accepted. A theme that is no string, a top level that is no
// object, broken JSON and a byte that is not UTF-8 all give no theme.
TEST(EditorTheme, ReadsTheThemeMemberOfTheSettings) {
  struct Case {
    std::string text;
    std::optional<std::string> want;
  } cases[] = {
      {R"({"theme":"silver"})", "silver"},
      {"\xEF\xBB\xBF"
       R"({"theme":"nc"})",
       "nc"},
      // Passed on unchecked: the page decides what it applies.
      {R"({"theme":"purple"})", "purple"},
      {R"({"theme":3})", std::nullopt},
      {R"(["theme"])", std::nullopt},
      {R"({"size":1})", std::nullopt},
      {"{not json", std::nullopt},
      {"{\"theme\":\"\xff\"}", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(theme_of_settings(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace tw::app::editor
