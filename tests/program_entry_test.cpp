// The main program's process entry, run as a process: each helper switch with its exact argument
// count, starts that become full instances (here without a display, so they stop at the display
// with code 101), and a start that hands its path to a first instance and ends with 0.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "app/main/single_instance.h"
#include "base/testing/process.h"

namespace tw {
namespace {

using namespace std::chrono_literals;

class ProgramEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() / ("tw-entry-" + std::to_string(getpid()));
    std::filesystem::create_directories(root_ / "run");
    chmod((root_ / "run").c_str(), 0700);
    // No display: a start that becomes a full instance ends at once, telling so.
    env_ = testing::environment_with({{"DISPLAY", ""},
                                      {"WAYLAND_DISPLAY", ""},
                                      {"XDG_RUNTIME_DIR", (root_ / "run").string()},
                                      {"XDG_CONFIG_HOME", (root_ / "config").string()},
                                      {"XDG_CACHE_HOME", (root_ / "cache").string()}});
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::pair<std::optional<int>, std::string> run(const std::vector<std::string>& args) {
    testing::Child child(TW_TARNWRIGHT_BIN, args, env_);
    EXPECT_TRUE(child.started());
    auto code = child.wait(20s);
    return {code, child.output()};
  }

  std::filesystem::path root_;
  std::vector<std::string> env_;
};

constexpr const char* kFullInstance = "error while building tarnwright: cannot open the display";

TEST_F(ProgramEntry, HelperSwitchesNeedTheirExactArguments) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string says;
  };
  const Case cases[] = {
      // The conversion worker runs before any window: a job that is no JSON is its failure line.
      {{"--tw-convert", "job-1"}, 1, "ERR 內部錯誤:"},
      {{"--tw-convert"}, 101, kFullInstance},
      {{"--tw-convert", "a", "b"}, 101, kFullInstance},
      // The worker reads its request from standard input, here an empty one.
      {{"--tw-ocr"}, 1, "OCR worker: the request is not JSON"},
      {{"--tw-ocr", "x"}, 101, kFullInstance},
      {{"--tw-firewall"}, 1, "the firewall helper is not available in this build"},
      {{"--tw-firewall", "add", "ssh", "22"}, 1, "the firewall helper"},
      {{"--vpn-cleanup"}, 1, "the VPN cleanup is not available in this build"},
      {{"--vpn-helper", "--vpn-pipe", "p", "--vpn-nonce", "n"}, 1, "the VPN helper is not"},
      {{"--vpn-helper", "--vpn-pipe", "p"}, 101, kFullInstance},
      // Refused without a word: no owner window, and not started by this program.
      {{"--tw-office-preview", "/d/x.docx", "abc", "1", "T"}, 1, ""},
      {{"--tw-office-preview", "/d/x.docx", "1", "2"}, 101, kFullInstance},
      {{"--TW-OCR"}, 101, kFullInstance},
      {{}, 101, kFullInstance},
      // No first instance listens: the path is not taken and the start goes on.
      {{"/tmp"}, 101, kFullInstance},
      {{"--view", "/tmp/x.txt"}, 101, kFullInstance},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += "[" + a + "]";
    auto [code, output] = run(c.args);
    EXPECT_EQ(code, c.code) << shown << "\n" << output;
    EXPECT_NE(output.find(c.says), std::string::npos) << shown << "\n" << output;
  }
}

TEST_F(ProgramEntry, ASecondStartHandsItsPathToTheFirstAndEnds) {
  // The first instance's side of the channel, as its set-up step opens it.
  std::mutex mu;
  std::vector<std::pair<std::string, app::OpenAction>> taken;
  auto handler = [&](const std::string& path, app::OpenAction action) {
    std::lock_guard lock(mu);
    taken.emplace_back(path, action);
  };
  setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
  auto socket = app::open_path_socket_path();
  ASSERT_TRUE(socket);
  auto listener = app::OpenPathListener::bind(*socket, handler);
  ASSERT_TRUE(listener);
  std::thread serving([&] { (*listener)->run(); });

  struct Case {
    std::vector<std::string> args;
    int code;
    std::optional<std::pair<std::string, app::OpenAction>> handed;
  };
  const Case cases[] = {
      {{"/srv/a folder"}, 0, std::pair{"/srv/a folder", app::OpenAction::Open}},
      {{"--view", "/srv/x.txt"}, 0, std::pair{"/srv/x.txt", app::OpenAction::View}},
      {{"--edit", " /srv/y.txt "}, 0, std::pair{"/srv/y.txt", app::OpenAction::Edit}},
      // Nothing to hand over: a start of its own, even while the first instance runs.
      {{}, 101, std::nullopt},
      {{"relative/path"}, 101, std::nullopt},
      {{"--VIEW", "/srv/x.txt"}, 101, std::nullopt},
      {{"https://example.com/x"}, 101, std::nullopt},
      {{"/a", "/b", "/c"}, 101, std::nullopt},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += "[" + a + "]";
    {
      std::lock_guard lock(mu);
      taken.clear();
    }
    auto [code, output] = run(c.args);
    EXPECT_EQ(code, c.code) << shown << "\n" << output;
    std::lock_guard lock(mu);
    if (c.handed) {
      ASSERT_EQ(taken.size(), 1u) << shown;
      EXPECT_EQ(taken[0], *c.handed) << shown;
    } else {
      EXPECT_TRUE(taken.empty()) << shown;
    }
  }
  (*listener)->stop();
  serving.join();
}

}  // namespace
}  // namespace tw
