#pragma once
// Test support: a move of local items onto a server folder, for the tests of each remote backend
// against its real server. The move copies, then removes every local source its copy read
// unchanged; a file edited while the move runs stays where it is, with the note that says so.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>

#include "base/testing/temp_dir.h"
#include "core/fs/local_backend.h"
#include "core/transfer/move_engine.h"

namespace tw::transfer::testing {

// Runs `hook` once the copy of the top-level item `when_copied` is complete, before its sources
// are removed.
class AfterCopyOf final : public TransferRecorder {
 public:
  AfterCopyOf(std::string when_copied, std::function<void()> hook)
      : when_copied_(std::move(when_copied)), hook_(std::move(hook)) {}
  void copied(std::string_view from, std::string_view, bool) override {
    if (hook_ && from == when_copied_) std::exchange(hook_, nullptr)();
  }

 private:
  std::string when_copied_;
  std::function<void()> hook_;
};

inline std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void put_file(const std::string& path, std::string_view text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Moves a local file and a local folder into `remote_folder` of `server`, whose files this
// machine sees at `served_folder`. One file of the folder is edited after its copy: only that
// file stays behind.
inline void expect_move_onto_server(fs::FileBackendPtr server, const std::string& remote_folder,
                                    const std::string& served_folder) {
  tw::testing::TempDir dir;
  const std::string src = dir.path() + "/src";
  put_file(src + "/a.txt", "alpha");
  put_file(src + "/d/x.txt", "ex");
  put_file(src + "/d/y.txt", "why");
  put_file(src + "/d/sub/z.txt", "zed");

  // First the plain move: everything reaches the server and leaves the disk.
  RunOptions plain;
  auto report = move_items(fs::make_local_backend(), std::vector{src + "/a.txt", src + "/d"},
                           server, remote_folder, std::move(plain));
  EXPECT_TRUE(report.errors.empty()) << ::testing::PrintToString(report.errors);
  EXPECT_EQ(report.pairs.size(), 2u);
  EXPECT_EQ(file_text(served_folder + "/a.txt"), "alpha");
  EXPECT_EQ(file_text(served_folder + "/d/x.txt"), "ex");
  EXPECT_EQ(file_text(served_folder + "/d/sub/z.txt"), "zed");
  EXPECT_FALSE(std::filesystem::exists(src + "/a.txt"));
  EXPECT_FALSE(std::filesystem::exists(src + "/d"));

  // Then a folder one of whose files is written while the move runs.
  put_file(src + "/e/keep.txt", "old");
  put_file(src + "/e/go.txt", "go");
  AfterCopyOf recorder(src + "/e", [&] { put_file(src + "/e/keep.txt", "new!"); });
  RunOptions watched;
  watched.recorder = &recorder;
  report = move_items(fs::make_local_backend(), std::vector{src + "/e"}, server, remote_folder,
                      std::move(watched));
  ASSERT_EQ(report.errors.size(), 1u) << ::testing::PrintToString(report.errors);
  EXPECT_EQ(report.errors[0], src + "/e: " + std::string(kKeptSourcesText) + src + "/e/keep.txt");
  EXPECT_EQ(file_text(src + "/e/keep.txt"), "new!");
  EXPECT_FALSE(std::filesystem::exists(src + "/e/go.txt"));
  EXPECT_EQ(file_text(served_folder + "/e/go.txt"), "go");
}

}  // namespace tw::transfer::testing
