// Two processes under a display: a first instance (the main program's start over the probe's
// fixture pages) and later starts of the real program. A later start with a path hands it over
// and ends with 0; the first instance's page receives it as "open-path". The first instance's
// confirm questions open their windows from a worker thread and get the page's answer, and a
// question on the main thread is asked by a message box.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/json.h"
#include "base/testing/process.h"

namespace tw {
namespace {

using namespace std::chrono_literals;

bool has_line(const std::string& output, const std::string& line) {
  return output.find(line + "\n") != std::string::npos;
}

// The JSON of the first "report" line whose JSON has `key`.
std::optional<json> report_with(const std::string& output, const std::string& key) {
  std::size_t at = 0;
  while ((at = output.find("report ", at)) != std::string::npos) {
    std::size_t end = output.find('\n', at);
    if (end == std::string::npos) break;
    auto parsed = parse_json(output.substr(at + 7, end - at - 7));
    if (parsed && parsed->is_object() && parsed->contains(key)) return (*parsed)[key];
    at = end;
  }
  return std::nullopt;
}

TEST(SingleInstance, ALaterStartHandsItsPathToTheFirstInstancesPage) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "no DISPLAY: the first instance needs a window";

  auto root = std::filesystem::temp_directory_path() / ("tw-instance-" + std::to_string(getpid()));
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "run");
  chmod((root / "run").c_str(), 0700);
  std::filesystem::create_directories(root / "start folder");
  std::filesystem::create_directories(root / "docs");
  std::ofstream(root / "docs" / "x.txt") << "x";
  auto env = testing::environment_with({{"XDG_RUNTIME_DIR", (root / "run").string()},
                                        {"XDG_CONFIG_HOME", (root / "config").string()},
                                        {"XDG_CACHE_HOME", (root / "cache").string()}});

  testing::Child first(TW_PROBE_BIN, {(root / "start folder").string()}, env);
  ASSERT_TRUE(first.started());
  // Its page runs once the set-up step has opened the channel.
  ASSERT_TRUE(first.read_until(
      [](const std::string& out) { return out.find("\"startup\"") != std::string::npos; }, 60s))
      << first.output();
  // Its own start request, once.
  EXPECT_EQ(report_with(first.output(), "startup"),
            json::parse(R"([{"dir":")" + (root / "start folder").string() +
                        R"(","select":null,"action":"open"}, null])"));

  {
    testing::Child second(TW_TARNWRIGHT_BIN, {(root / "docs" / "x.txt").string()}, env);
    EXPECT_EQ(second.wait(15s), 0) << second.output();
  }
  ASSERT_TRUE(first.read_until(
      [](const std::string& out) { return out.find("\"openPath\"") != std::string::npos; }, 15s))
      << first.output();
  EXPECT_EQ(report_with(first.output(), "openPath"),
            json::parse(R"({"dir":")" + (root / "docs").string() +
                        R"(","select":"x.txt","action":"open"})"));
  {
    testing::Child third(TW_TARNWRIGHT_BIN, {"--view", (root / "docs").string()}, env);
    EXPECT_EQ(third.wait(15s), 0) << third.output();
  }
  ASSERT_TRUE(first.read_until(
      [](const std::string& out) { return out.find("\"action\":\"view\"") != std::string::npos; },
      15s))
      << first.output();

  // The confirm questions the probe's page asked at its start.
  ASSERT_TRUE(first.read_until(
      [](const std::string& out) {
        return has_line(out, "confirm Q1 true") && has_line(out, "confirm Q2 false") &&
               has_line(out, "confirm Q3 true");
      },
      30s))
      << first.output();
  EXPECT_TRUE(has_line(first.output(), "box Q3")) << first.output();
  // The confirm page saw its question and was refused every other command.
  auto ready = report_with(first.output(), "ready");
  ASSERT_TRUE(ready) << first.output();
  EXPECT_EQ((*ready)["yes"], "是");
  EXPECT_EQ((*ready)["no"], "否");
  EXPECT_EQ(first.output().find("\"error\""), std::string::npos) << first.output();

  first.terminate();
  first.wait(10s);
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace tw
