#pragma once
// The base of twedit's command tests: the editor composed and started for the page host in a
// scratch folder of its own (its settings and data folders there, every operation logged), the
// command call, and what a command left behind: the undo journal, the operation log's lines and
// scratch folders or backups beside the files.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/compose.h"
#include "app/state/app_state.h"
#include "app/testing/editor_records.h"
#include "app/testing/entry_harness.h"
#include "base/json.h"
#include "base/testing/temp_dir.h"

namespace tw::app::testing {

class EditorCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    std::filesystem::create_directories(dir_ / "config");
    entry_ = compose_entry(Program::twedit, host_);
    ASSERT_TRUE(compose_start(Program::twedit, StartScope::kPageHost, host_, entry_->states(), {}));
    // Every note is logged, not only those of replaced files.
    std::filesystem::create_directories(data_dir());
    tw::testing::write_text(data_dir() + "/settings.json", R"({"operationLog":"detailed"})");
  }
  void TearDown() override { entry_.reset(); }

  std::string file(std::string_view name) const { return dir_ / name; }
  std::string data_dir() const { return (*entry_->states().get<AppState>())->data_dir; }
  shell::WireResponse call(const std::string& command, const std::string& body) {
    return call_entry(*entry_, command, body);
  }
  shell::WireResponse call(const std::string& command, const char* body) {
    return call(command, std::string(body));
  }
  shell::WireResponse call(const std::string& command, const ojson& args) {
    return call(command, args.dump());
  }
  std::vector<journal::Record> journal() const { return journal_records(data_dir()); }
  std::vector<std::string> log_lines() { return operation_log_lines(entry_->states(), data_dir()); }
  // The output scratch folders and backups left in the test's folder.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
      const std::string name = e.path().filename().string();
      if (name.starts_with(".twout-") || name.ends_with(".zip")) out.push_back(name);
    }
    return out;
  }
  // How many backups lie in the test's folder.
  std::size_t zips() const {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
      n += e.path().extension() == ".zip";
    return n;
  }

  tw::testing::TempDir dir_;
  tw::testing::ScopedEnv xdg_{"XDG_CONFIG_HOME", (dir_ / "config").c_str()};
  tw::testing::ScopedEnv data_home_{"XDG_DATA_HOME", (dir_ / "data").c_str()};
  RecordingHost host_;
  std::unique_ptr<GatedEntry> entry_;
};

}  // namespace tw::app::testing
