/*
 * Checks the pack reader, the preference file and the cached language state against real files in
 * a temporary data folder. The fixture points XDG_CONFIG_HOME at that folder, so the files written
 * by put and put_pack are the ones the library then finds by its own paths. Pack results are
 * compared as the JSON text of lang_pack_json, which shows trimming, key order and dropped fields
 * in one string. The tests of the cache build their own LangState objects instead of using
 * lang_state(), so a fresh object stands for a fresh process.
 */
#include "app/lang/lang.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/testing/temp_dir.h"
#include "platform/fs.h"

namespace tw::app {
namespace {

using tw::testing::read_text;
using tw::testing::ScopedEnv;
using tw::testing::TempDir;
using tw::testing::write_text;

class LangTest : public ::testing::Test {
 protected:
  std::string data_dir() const { return config_ / "tarnwright"; }
  // The name is relative to the data folder, so a pack needs its "lang/" prefix. The call also
  // creates the lang folder, even for a file beside it.
  void put(std::string_view name, std::string_view bytes) {
    (void)platform::create_dir_all(data_dir() + "/lang");
    write_text(data_dir() + "/" + std::string(name), bytes);
  }
  // Code and name go into the JSON text unescaped, so they must hold no quotes or backslashes. The
  // extra text must begin with a comma, since it follows the name directly.
  void put_pack(std::string_view code, std::string_view name, std::string_view extra = "") {
    put("lang/" + std::string(code) + ".json", "{\"code\":\"" + std::string(code) +
                                                   "\",\"name\":\"" + std::string(name) + "\"" +
                                                   std::string(extra) + "}");
  }
  // Turns a refusal into the word "none", so that a table needs just one expected string per case.
  std::string pack_text(std::string_view code) {
    auto pack = read_lang_pack(code);
    return pack ? lang_pack_json(*pack).dump() : "none";
  }

  // Must stay declared before xdg_, whose initialiser takes the path of this folder. Members are
  // destroyed in reverse, so xdg_ also ends before the folder object does.
  TempDir config_;
  ScopedEnv xdg_{"XDG_CONFIG_HOME", config_.path().c_str()};
};

// The codes of 12 and 13 letters stand on either side of the upper limit, "a1" and "x" on either
// side of the lower one. "é1" is three bytes in UTF-8, so its length would pass and its first
// character is what fails.
TEST(LangCode, Rules) {
  struct Case {
    std::string_view code;
    bool ok;
  } cases[] = {
      {"fr", true},           {"pt-BR", true},  {"a1", true},
      {"abcdefghijkl", true}, {"x", false},     {"abcdefghijklm", false},
      {"1a", false},          {"a_b", false},   {"", false},
      {"-a", false},          {"auto", false},  {"AuTo", false},
      {"zh-tw", false},       {"ZH-TW", false}, {"zh-TW", false},
      {"en", false},          {"EN", false},    {"fr.x", false},
      {"fr/x", false},        {"é1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(lang_code_ok(c.code), c.ok) << c.code;
}

TEST(LangCode, AiNames) {
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      {"Traditional Chinese (Taiwan)", true},
      {"Português", true},
      {"日本語", true},
      {std::string(40, 'a'), true},
      {std::string(41, 'a'), false},
      {[] {
         std::string s;
         // Each of these characters takes three bytes in UTF-8, so the text is 120 bytes long but
         // 40 characters, and it passes because the limit counts characters.
         for (int i = 0; i < 40; ++i) s += "中";
         return s;
       }(),
       true},
      {"English 2", false},
      {"en_US", false},
      {"Chinese.", false},
      {"Portuguese/Brazil", false},
      {"", false},
      {"a\tb", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(valid_ai_name(c.name), c.ok ? std::optional(c.name) : std::nullopt) << c.name;
  EXPECT_EQ(valid_ai_name(std::nullopt), std::nullopt);
}

// Two kinds of duplicates differ here: a key repeated inside "ui" keeps its last value ("b" ends
// as "B2"), while a repeated known field such as "name" refuses the whole pack. The AI name has
// two outcomes as well: text that breaks its rules is just left out, a value of the wrong type
// refuses the pack.
TEST_F(LangTest, PackChecks) {
  // Serves both sides of the limit: whole it is one character too long, and substr(1) cuts it to
  // the 40 that still pass.
  const std::string name41(41, 'n');
  struct Case {
    const char* what;
    std::string file;  // the content of lang/fr.json
    std::string want;  // lang_pack_json of the result, or "none"
  } cases[] = {
      {"full pack",
       R"({"code":"fr","name":"  Français \n","aiName":" French ","extra":[1],)"
       R"("ui":{"b":"B","a":"A","b":"B2"},"backend":{"錯誤":"Erreur"}})",
       R"({"code":"fr","name":"Français","aiName":"French","ui":{"a":"A","b":"B2"},"backend":{"錯誤":"Erreur"}})"},
      {"only the required fields", R"({"code":"fr","name":"F"})",
       R"({"code":"fr","name":"F","ui":{},"backend":{}})"},
      {"white space after the object", "{\"code\":\"fr\",\"name\":\"F\"}\n \t",
       R"({"code":"fr","name":"F","ui":{},"backend":{}})"},
      {"unknown key twice", R"({"code":"fr","name":"F","x":1,"x":2})",
       R"({"code":"fr","name":"F","ui":{},"backend":{}})"},
      {"aiName with a digit is dropped", R"({"code":"fr","name":"F","aiName":"French 2"})",
       R"({"code":"fr","name":"F","ui":{},"backend":{}})"},
      {"aiName of 41 letters is dropped",
       R"({"code":"fr","name":"F","aiName":")" + name41 + R"("})",
       R"({"code":"fr","name":"F","ui":{},"backend":{}})"},
      {"aiName null", R"({"code":"fr","name":"F","aiName":null})",
       R"({"code":"fr","name":"F","ui":{},"backend":{}})"},
      {"code in other letter case", R"({"code":"FR","name":"F"})", "none"},
      {"name of 41 characters", R"({"code":"fr","name":")" + name41 + R"("})", "none"},
      {"name of 40 characters", R"({"code":"fr","name":")" + name41.substr(1) + R"("})",
       R"({"code":"fr","name":")" + name41.substr(1) + R"(","ui":{},"backend":{}})"},
      {"name with a tab inside", R"({"code":"fr","name":"a\tb"})", "none"},
      {"name with a C1 control",
       "{\"code\":\"fr\",\"name\":\"a\xC2\x85"
       "b\"}",
       "none"},
      {"blank name", R"({"code":"fr","name":"   "})", "none"},
      {"no name", R"({"code":"fr"})", "none"},
      {"name twice", R"({"code":"fr","name":"F","name":"G"})", "none"},
      {"ui twice", R"({"code":"fr","name":"F","ui":{},"ui":{}})", "none"},
      {"aiName of a wrong type", R"({"code":"fr","name":"F","aiName":3})", "none"},
      {"non-text in ui", R"({"code":"fr","name":"F","ui":{"a":1}})", "none"},
      {"ui null", R"({"code":"fr","name":"F","ui":null})", "none"},
      {"backend as a list", R"({"code":"fr","name":"F","backend":[]})", "none"},
      {"byte-order mark", "\xEF\xBB\xBF{\"code\":\"fr\",\"name\":\"F\"}", "none"},
      {"text after the object", R"({"code":"fr","name":"F"} x)", "none"},
      {"not UTF-8", "{\"code\":\"fr\",\"name\":\"F\",\"x\":\"\xFF\"}", "none"},
      {"a list", R"(["fr","F"])", "none"},
      {"nested beyond the reader's limit",
       R"({"code":"fr","name":"F","x":)" + std::string(300, '[') + std::string(300, ']') + "}",
       "none"},
      {"50,000 open brackets", std::string(50000, '['), "none"},
      {"a number out of range", R"({"code":"fr","name":"F","x":1e999})", "none"},
  };
  for (const auto& c : cases) {
    // Each case replaces the same file, so the reader has to give a result for the new content and
    // not for an earlier one.
    put("lang/fr.json", c.file);
    EXPECT_EQ(pack_text("fr"), c.want) << c.what;
  }
  EXPECT_EQ(pack_text("FR"), "none") << "an invalid code is never looked up";
  EXPECT_EQ(pack_text("de"), "none") << "missing file";
}

TEST_F(LangTest, PackSizeLimit) {
  const std::string head = R"({"code":"fr","name":"F"})";
  // White space after the object is allowed, so padding with spaces changes the file size and
  // nothing else. A refusal below can then come only from the size.
  std::string file = head + std::string(kLangPackMaxBytes - head.size(), ' ');
  put("lang/fr.json", file);
  EXPECT_NE(pack_text("fr"), "none") << "exactly 8 MiB is read";
  put("lang/fr.json", file + " ");
  EXPECT_EQ(pack_text("fr"), "none") << "one byte more is refused";
}

// Of the files put here, three are valid packs. "Zh" sorts before "de" because upper-case letters
// have smaller byte values than lower-case ones (0x5A against 0x64).
TEST_F(LangTest, PackListSortedByCodeBytes) {
  // Has to run before the first put, which would create the folder.
  EXPECT_EQ(json_value<ojson>(lang_pack_list()).dump(), "[]") << "no lang folder";
  put_pack("de", "Deutsch");
  put_pack("fr", " Français ");
  put_pack("Zh", "Zhongwen");
  put("lang/it.json", R"({"code":"IT","name":"Italiano"})");  // names another code
  put("lang/.json", R"({"code":"","name":"x"})");
  put("lang/ja.txt", R"({"code":"ja","name":"x"})");
  put("lang/ko.JSON", R"({"code":"ko","name":"x"})");
  // A directory named like a pack file must not be listed. Its parent exists already because of
  // the puts above.
  mkdir((data_dir() + "/lang/pt.json").c_str(), 0755);
  EXPECT_EQ(
      json_value<ojson>(lang_pack_list()).dump(),
      R"([{"code":"Zh","name":"Zhongwen"},{"code":"de","name":"Deutsch"},{"code":"fr","name":"Français"}])");
}

TEST_F(LangTest, AvailabilityAndPreference) {
  put_pack("fr", "F");
  // The path exists but is no regular file, so "pt" has to count as unavailable.
  mkdir((data_dir() + "/lang/pt.json").c_str(), 0755);
  struct Case {
    std::string_view code;
    bool available;
  } cases[] = {{"en", true},     {"zh-TW", true}, {"fr", true},  {"EN", false},
               {"zh-tw", false}, {"de", false},   {"pt", false}, {"auto", false}};
  for (const auto& c : cases) EXPECT_EQ(lang_available(c.code), c.available) << c.code;
  EXPECT_TRUE(lang_pref_valid("auto"));
  EXPECT_FALSE(lang_pref_valid("AUTO"));

  // "de" is a well-formed code, yet it has no pack file here and so falls back to "auto". The
  // content " fr \r\n" shows that spaces and line ends around the value are trimmed.
  struct PrefCase {
    std::optional<std::string> file;  // none: no lang-pref.txt
    std::string want;
  } prefs[] = {{std::nullopt, "auto"}, {" fr \r\n", "fr"}, {"en", "en"}, {"de", "auto"},
               {"EN", "auto"},         {"\xFF", "auto"},   {"", "auto"}};
  for (const auto& p : prefs) {
    if (p.file) {
      put("lang-pref.txt", *p.file);
    } else {
      unlink((data_dir() + "/lang-pref.txt").c_str());
    }
    EXPECT_EQ(read_lang_pref(), p.want) << p.file.value_or("(missing)");
  }

  // A known valid value goes in first, so that a refused write which still touched the file would
  // show.
  put("lang-pref.txt", "en");
  set_lang_pref("de");
  set_lang_pref("");
  EXPECT_EQ(read_text(data_dir() + "/lang-pref.txt"), "en") << "refused values write nothing";
  set_lang_pref("auto");
  EXPECT_EQ(read_text(data_dir() + "/lang-pref.txt"), "auto");
  set_lang_pref("fr");
  EXPECT_EQ(read_text(data_dir() + "/lang-pref.txt"), "fr");
}

TEST_F(LangTest, CurrentLanguage) {
  {
    LangState state;
    EXPECT_EQ(state.current_lang(), std::nullopt) << "no lang.txt yet";
    // The same state object is asked again after each change of the file: nothing is cached while
    // the content is invalid, so a later valid value is still picked up.
    put("lang.txt", "EN");
    EXPECT_EQ(state.current_lang(), std::nullopt) << "case matters";
    put("lang.txt", "  en \n");
    EXPECT_EQ(state.current_lang(), "en") << "an invalid value is read again next time";
    // This value also stays on disk for the next block, which expects to find it untouched after
    // the refused calls.
    put("lang.txt", "zh-TW");
    EXPECT_EQ(state.current_lang(), "en") << "a valid value stays for the process";
  }
  {
    // A new object starts without a cached language, as a restarted process would.
    LangState state;
    put_pack("fr", "F");
    for (std::string_view refused : {"auto", "", "de", "EN"}) state.set_lang(refused);
    EXPECT_EQ(read_text(data_dir() + "/lang.txt"), "zh-TW");
    state.set_lang("fr");
    EXPECT_EQ(state.current_lang(), "fr");
    EXPECT_EQ(read_text(data_dir() + "/lang.txt"), "fr");
  }
  {
    // The data folder cannot be made (a file stands in its way): the running language still
    // changes, as documented for a failed write.
    TempDir other;
    // Hides the fixture's variable until the end of this block, so the write is tried under the
    // other folder.
    ScopedEnv xdg("XDG_CONFIG_HOME", other.path().c_str());
    write_text(other / "tarnwright", "");
    LangState state;
    state.set_lang("en");
    EXPECT_EQ(state.current_lang(), "en");
  }
}

// The pack "ko" has a digit in its AI name, so that name is dropped on reading and the answer
// language falls back to English.
TEST_F(LangTest, AiAnswerLanguage) {
  put_pack("ja", "日本語", R"(,"aiName":"Japanese")");
  put_pack("ko", "한국어", R"(,"aiName":"Korean 1")");
  struct Case {
    // The case without a language must stay first: set_lang writes lang.txt, and a fresh state in
    // a later case would read that file instead of finding no choice.
    std::optional<std::string> lang;
    std::string want;
  } cases[] = {{std::nullopt, "Traditional Chinese (繁體中文)"},
               {"zh-TW", "Traditional Chinese (繁體中文)"},
               {"en", "English"},
               {"ja", "Japanese"},
               {"ko", "English"}};
  for (const auto& c : cases) {
    LangState state;
    if (c.lang) state.set_lang(*c.lang);
    EXPECT_EQ(state.ai_answer_language(), c.want) << c.lang.value_or("(none)");
  }
  // The name of a pack is read once per process.
  LangState state;
  state.set_lang("ja");
  EXPECT_EQ(state.ai_answer_language(), "Japanese");
  // The pack file now holds another valid name, so the old answer below can come only from the
  // name kept in the state object.
  put_pack("ja", "日本語", R"(,"aiName":"Nihongo")");
  EXPECT_EQ(state.ai_answer_language(), "Japanese");
}

}  // namespace
}  // namespace tw::app
