/*
 * Checks the settings readers and `SettingsStore` against a real settings.json in a temporary
 * folder. The free readers find the file through the environment, while the store is given its
 * path; the fixture makes both lead to the same file. Most tests put raw bytes in place, make a
 * call, then compare the result and often the exact text left on disk, because a refused change
 * must leave the file untouched. The last test sets a second thread against a held lock to show
 * that writers wait.
 */
#include "core/settings/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/blake3.h"
#include "base/testing/temp_dir.h"
#include "platform/fs.h"

namespace tw::settings {
namespace {

using tw::testing::read_text;
using tw::testing::ScopedEnv;
using tw::testing::TempDir;
using tw::testing::write_text;

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// A data folder of its own for each test, through XDG_CONFIG_HOME.
class SettingsTest : public ::testing::Test {
 protected:
  std::string data_dir() const { return config_ / "tarnwright"; }
  std::string settings_file() const { return data_dir() + "/settings.json"; }
  // Makes the data folder first, because the fixture leaves it missing. Tests that check for its
  // absence must not call this before that check.
  void put_settings(std::string_view bytes) {
    (void)platform::create_dir_all(data_dir());
    write_text(settings_file(), bytes);
  }

  // Must stay declared before `xdg_`: members are initialised in declaration order, and `xdg_`
  // takes its path from here.
  TempDir config_;
  ScopedEnv xdg_{"XDG_CONFIG_HOME", config_.path().c_str()};
};

TEST_F(SettingsTest, ReadersAndLoadSeeTheSameFile) {
  struct Case {
    std::string file;  // empty: no settings.json
    std::optional<json> value;
    std::optional<std::string> theme;
    // Null where the file is missing or unreadable, which `value` shows as nullopt. It also
    // differs from `value` in the row with `remotes`, a key this load leaves out.
    json loaded;
  } cases[] = {
      {"", std::nullopt, std::nullopt, nullptr},
      {R"({"theme":"dark","x":1})", json{{"theme", "dark"}, {"x", 1}}, "dark",
       json{{"theme", "dark"}, {"x", 1}}},
      {std::string(kBom) + R"({"theme":"dark"})", json{{"theme", "dark"}}, "dark",
       json{{"theme", "dark"}}},
      // Any text is handed on; callers map it to their theme names.
      {R"({"theme":"no such theme"})", json{{"theme", "no such theme"}}, "no such theme",
       json{{"theme", "no such theme"}}},
      {R"({"theme":3})", json{{"theme", 3}}, std::nullopt, json{{"theme", 3}}},
      {R"({"theme":null})", json{{"theme", nullptr}}, std::nullopt, json{{"theme", nullptr}}},
      {R"([1,2])", json::array({1, 2}), std::nullopt, json::array({1, 2})},
      {R"({"remotes":[{"id":"a"}],"theme":"nc"})",
       json::parse(R"({"remotes":[{"id":"a"}],"theme":"nc"})"), "nc", json{{"theme", "nc"}}},
      {"{not json", std::nullopt, std::nullopt, nullptr},
      {std::string(kBom) + std::string(kBom) + "{}", std::nullopt, std::nullopt, nullptr},
      // Invalid UTF-8 in a string is not JSON.
      {"{\"theme\":\"\xFF\"}", std::nullopt, std::nullopt, nullptr},
      // Beyond the JSON reader's limits: as unreadable as broken text, never a crash.
      {std::string(50000, '[') + std::string(50000, ']'), std::nullopt, std::nullopt, nullptr},
      {R"({"theme":"dark","x":[)" + std::string(300, '[') + std::string(301, ']') + "}",
       std::nullopt, std::nullopt, nullptr},
      {R"({"theme":"dark","x":1e999})", std::nullopt, std::nullopt, nullptr},
  };
  // One store serves every row, so a load that answered from an earlier row's content would fail
  // here.
  SettingsStore store(settings_file());
  // The row with 300 added brackets is balanced: the one in the literal plus 300 are closed by
  // 301. Its nesting, not its syntax, is what makes it unreadable.
  for (const auto& c : cases) {
    // The result of the unlink is ignored because on this first row there is no file yet.
    if (c.file.empty()) {
      (void)unlink(settings_file().c_str());
    } else {
      put_settings(c.file);
    }
    EXPECT_EQ(read_settings_value(), c.value) << c.file;
    EXPECT_EQ(read_theme_setting(), c.theme) << c.file;
    EXPECT_EQ(store.load_without_remotes(), c.loaded) << c.file;
  }
}

TEST_F(SettingsTest, LoadDoesNotCreateTheDataFolder) {
  SettingsStore store(settings_file());
  EXPECT_EQ(store.load_without_remotes(), nullptr);
  struct stat st;
  // A nonzero result means the folder cannot be found, so loading left nothing behind.
  EXPECT_NE(stat(data_dir().c_str(), &st), 0);
}

TEST_F(SettingsTest, ReadObject) {
  struct Case {
    std::string file;
    // Blank text, with or without a byte order mark, counts as an empty object. An array parses,
    // yet fails with the same message as broken JSON, since callers need an object.
    Result<ojson> want;
  } cases[] = {
      {"", ojson::object()},
      {" \n\t ", ojson::object()},
      {std::string(kBom) + "\n", ojson::object()},
      {R"({"b":1,"a":2})", ojson{{"b", 1}, {"a", 2}}},
      {"[]", fail(std::string(kSettingsUnreadable))},
      {"{", fail(std::string(kSettingsUnreadable))},
      {std::string(50000, '{'), fail(std::string(kSettingsUnreadable))},
      {R"({"a":-1e999})", fail(std::string(kSettingsUnreadable))},
  };
  for (const auto& c : cases) {
    put_settings(c.file);
    auto got = settings_read_object(settings_file());
    // Fatal on a mismatch, because the branches below read the value or the error of `c.want`
    // according to what `got` holds.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.file;
    if (got) {
      EXPECT_EQ(*got, *c.want) << c.file;
    } else {
      EXPECT_EQ(got.error().message, c.want.error().message) << c.file;
    }
  }
  // A missing file reads like a blank one, not as an error.
  EXPECT_EQ(settings_read_object(data_dir() + "/missing.json"), ojson::object());
}

TEST_F(SettingsTest, UpdateMergesTopLevelKeysAndKeepsOrder) {
  SettingsStore store(settings_file());
  // A first write creates the data folder.
  ASSERT_TRUE(store.update(json{{"theme", "dark"}}));
  put_settings(R"({"zeta":1,"remotes":[1],"theme":"light","bookmarks":["/a"]})");
  // Only `theme`, `density` and `bookmarks` take effect. The other six keys are dropped silently
  // and the update still succeeds, so `remotes` stays [1] and `update` does not appear.
  json change = {{"theme", "nc"},        {"density", 2},         {"bookmarks", json::array()},
                 {"remotes", "dropped"}, {"update", 1},          {"aiProvider", 1},
                 {"aiEnterprise", 1},    {"aiModelDefaults", 1}, {"explorerMenu", 1}};
  ASSERT_TRUE(store.update(change));
  // Compared as text, since key order is part of the check: replaced keys keep their place and the
  // new `density` goes last. `bookmarks` is replaced whole, not merged with its old entry.
  EXPECT_EQ(read_text(settings_file()),
            "{\n  \"zeta\": 1,\n  \"remotes\": [\n    1\n  ],\n  \"theme\": \"nc\",\n"
            "  \"bookmarks\": [],\n  \"density\": 2\n}");
  EXPECT_EQ(read_text(data_dir() + "/settings.lock"), "") << "the lock file lies beside it";

  auto refused = store.update(json::array());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, kSettingsNotObject);
}

// A value deeper than the JSON reader takes would make the file unreadable on the next start: it
// is refused before anything is written. The deepest value that is taken reads back.
TEST_F(SettingsTest, UpdateKeepsTheFileReadable) {
  // Builds `depth` arrays inside each other: 1 gives [], 3 gives [[[]]].
  const auto nested = [](std::size_t depth) {
    json value = json::array();
    for (std::size_t i = 1; i < depth; ++i) value = json::array({std::move(value)});
    return value;
  };
  SettingsStore store(settings_file());
  // The object around `x` is a level of its own, so this value is one level deeper than
  // `kJsonMaxDepth`.
  auto refused = store.update(json{{"x", nested(kJsonMaxDepth)}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, settings_too_deep_text());
  struct stat st;
  EXPECT_NE(stat(data_dir().c_str(), &st), 0) << "nothing written, not even the data folder";

  ASSERT_TRUE(store.update(json{{"x", nested(kJsonMaxDepth - 1)}, {"theme", "nc"}}));
  EXPECT_EQ(read_theme_setting(), "nc");
  EXPECT_EQ(json_depth(store.load_without_remotes()), kJsonMaxDepth);
}

TEST_F(SettingsTest, UnreadableFileIsNeverOverwritten) {
  const std::string broken = std::string(kBom) + "{\"theme\": \"dark\",";
  put_settings(broken);
  // The name comes from a hash of the broken bytes, so the same content leads to the same backup
  // name.
  const std::string copy = settings_file() + ".corrupt-" + blake3_hex(broken).substr(0, 12);
  SettingsStore store(settings_file());
  // The second round shows that a repeated failure names the same copy and leaves both files as
  // they were.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto result = store.update(json{{"theme", "nc"}});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, std::string(kSettingsUnreadable) + ";原檔已備份為 " + copy);
    EXPECT_EQ(read_text(settings_file()), broken);
    EXPECT_EQ(read_text(copy), broken);
  }
  // A settings value that is JSON but not an object is kept the same way.
  put_settings("[1]");
  auto result = store.update(json{{"theme", "nc"}});
  ASSERT_FALSE(result);
  EXPECT_EQ(read_text(settings_file()), "[1]");
}

// The owned keys have their own writers: one key replaced or one member of a section set, the
// rest of the file as it was; other keys are refused.
TEST_F(SettingsTest, SetKeyAndValueWriteOnlyTheirOwnKeys) {
  SettingsStore store(settings_file());
  put_settings(R"({"theme":"dark","remotes":[{"id":"a"}],"aiProvider":{"x":1}})");
  // Replaces the whole array: the entry with id "a" is gone afterwards, not joined by "b".
  ASSERT_TRUE(store.set_key("remotes", json::array({json{{"id", "b"}}})));
  ASSERT_TRUE(store.set_value("aiProvider", "y", 2, false));
  ASSERT_TRUE(store.set_value("aiProvider", "x", 9, true));  // kept: it is there
  ASSERT_TRUE(store.set_value("explorerMenu", "on", true, true));  // section made
  // Compared as parsed JSON, so this check does not depend on layout.
  EXPECT_EQ(json::parse(read_text(settings_file())),
            json::parse(R"({"theme":"dark","remotes":[{"id":"b"}],"aiProvider":{"x":1,"y":2},
                            "explorerMenu":{"on":true}})"));
  EXPECT_EQ(store.read_key("remotes").value(), json::array({json{{"id", "b"}}}));
  // A key the file lacks reads as a successful null, not as an error.
  EXPECT_EQ(store.read_key("update").value(), nullptr);

  struct Refusal {
    Result<void> result;
    std::string_view text;
  };
  // Must come before the array below, whose initialisers make the calls. `update` holds an array
  // here, so the third call is refused for the section's type, not for its key.
  put_settings(R"({"update":[1]})");
  const Refusal refusals[] = {
      {store.set_key("theme", "x"), kSettingsKeyRefused},
      {store.set_value("bookmarks", "a", 1, false), kSettingsKeyRefused},
      {store.set_value("update", "a", 1, false), kSettingsNotObject},
  };
  for (const auto& r : refusals) {
    ASSERT_FALSE(r.result);
    EXPECT_EQ(r.result.error().message, r.text);
  }
  // Compared as text, so even a rewrite of the same content in another layout would show.
  EXPECT_EQ(read_text(settings_file()), R"({"update":[1]})");

  // An unreadable file is kept aside and never overwritten, as by `update`.
  put_settings("{broken");
  auto result = store.set_key("remotes", json::array());
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message.starts_with(kSettingsUnreadable));
  EXPECT_EQ(read_text(settings_file()), "{broken");
}

TEST_F(SettingsTest, WritersWaitForTheLockFile) {
  SettingsStore store(settings_file());
  EXPECT_EQ(store.lock_path(), data_dir() + "/settings.lock");
  // Also creates the folder, without which the open below could not create the lock file.
  put_settings("{}");
  // Another program holds the lock: an open-file-description lock on its own descriptor.
  int other = open(store.lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(other, 0);
  // Zeroed fields make the lock cover the whole file, and `l_pid` must be 0 for this kind of lock.
  // It belongs to the open file description, so it conflicts with another descriptor even inside
  // this process.
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  ASSERT_EQ(fcntl(other, F_OFD_SETLK, &fl), 0);

  std::atomic<bool> done = false;
  std::thread writer([&] {
    EXPECT_TRUE(store.update(json{{"theme", "nc"}}));
    done = true;
  });
  // A writer that starts late can only let the next checks pass too easily, never make them fail
  // wrongly.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // From here to the join only EXPECT is used: a fatal check would return and destroy a joinable
  // thread, which ends the process.
  EXPECT_FALSE(done) << "the update must wait for the other holder";
  EXPECT_EQ(read_text(settings_file()), "{}");
  close(other);  // releases the other holder's lock
  writer.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(read_settings_value(), json({{"theme", "nc"}}));
}

}  // namespace
}  // namespace tw::settings
