// Fuzz target of the command entry: a command name and a body go through window access, the
// panel gate, the dispatcher and the real handlers of the main program, which work in a scratch
// home and data folder. Every request must get exactly one answer, within the wait.
//
// Input: the first line is the command name, optionally preceded by a window label and a space
// ("viewer-1 viewer_ready"); the rest is the body as the page sent it. A first line starting
// with "!" sends the body as raw bytes.
//
// Left out of the table: the commands that reach outside programs (the file manager, directly or
// over D-Bus, and the mount helper); a fuzzer must not start thousands of them. Long runs go under an unprivileged user,
// since the item commands change whatever paths they are given.

#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <string_view>

#include "app/cmds/main_table.h"
#include "app/entry/gated_entry.h"
#include "base/testing/temp_dir.h"

namespace {

using namespace tw;

// A host that keeps nothing: events are written and dropped.
class QuietHost : public shell::Host {
 public:
  void emit(std::string_view, const json& payload) override { (void)to_json_text(payload); }
  void emit_to(std::string_view, std::string_view, const json& payload) override {
    (void)to_json_text(payload);
  }
  std::vector<std::string> window_labels() override { return {"main"}; }
};

struct Harness {
  tw::testing::TempDir home;
  QuietHost host;
  std::unique_ptr<app::GatedEntry> entry;

  Harness() {
    if (!home.ok()) std::abort();
    for (const char* sub : {"config", "data", "cache", "runtime"})
      ::mkdir((home / sub).c_str(), 0700);
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
    std::vector<app::CommandRow> rows;
    for (auto& row : app::main_command_rows()) {
      if (row.name == "operation_log_open" || row.name == "reveal_path" ||
          row.name == "netdrive_connect" || row.name == "netdrive_disconnect")
        continue;
      rows.push_back(std::move(row));
    }
    entry = std::make_unique<app::GatedEntry>(*app::CommandTable::build(std::move(rows)), host,
                                              app::EntryOptions{});
  }
};

Harness& harness() {
  static Harness h;
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto newline = input.find('\n');
  std::string_view head = input.substr(0, newline);
  const std::string_view body = newline == std::string_view::npos ? "" : input.substr(newline + 1);
  bool bytes = false;
  if (head.starts_with('!')) {
    bytes = true;
    head.remove_prefix(1);
  }
  std::string window = "main";
  if (auto space = head.find(' '); space != std::string_view::npos) {
    window = std::string(head.substr(0, space));
    head.remove_prefix(space + 1);
  }

  struct Answers {
    std::atomic<int> count{0};
    std::promise<void> first;
  };
  auto answers = std::make_shared<Answers>();
  harness().entry->invoke({window, std::string(head), std::string(body), !bytes},
                          [answers](Result<shell::Reply> reply) {
                            (void)shell::to_wire(reply);
                            if (answers->count++ == 0) answers->first.set_value();
                          });
  if (answers->first.get_future().wait_for(std::chrono::seconds(20)) !=
      std::future_status::ready) {
    std::fprintf(stderr, "no answer to %.*s\n", static_cast<int>(head.size()), head.data());
    std::abort();
  }
  if (answers->count != 1) {
    std::fprintf(stderr, "%d answers\n", answers->count.load());
    std::abort();
  }
  return 0;
}
