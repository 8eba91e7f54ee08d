// Times `list_dir` of one folder through the main program's command entry (argument reading,
// panel gate, dispatcher, listing, sorting and the JSON text of the answer) beside `ls -lU` of
// the same folder, which reads the same metadata and writes one line per item. The answers and
// the tool's output are discarded. Each side runs once to warm the caches, then `--runs` times;
// the medians and their ratio are printed.
//
//   tw-bench-listing --dir FOLDER [--runs N]

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include "app/app.h"
#include "base/json.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

class QuietHost : public tw::shell::Host {
 public:
  void emit(std::string_view, const tw::json&) override {}
  void emit_to(std::string_view, std::string_view, const tw::json&) override {}
  std::vector<std::string> window_labels() override { return {"main"}; }
};

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// One listing through the command entry; false when it did not succeed.
bool list_once(tw::shell::CommandEntry& entry, const std::string& body, std::size_t& bytes) {
  std::promise<bool> done;
  entry.invoke({"main", "list_dir", body, true}, [&](tw::Result<tw::shell::Reply> answer) {
    bool ok = answer.has_value();
    if (ok) {
      if (auto* text = std::get_if<tw::shell::JsonText>(&*answer)) bytes = text->text.size();
    } else {
      std::fprintf(stderr, "list_dir failed: %s\n", answer.error().message.c_str());
    }
    done.set_value(ok);
  });
  return done.get_future().get();
}

// One run of `ls -lU dir` with its output thrown away.
bool ls_once(const std::string& dir) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const char* argv[] = {"ls", "-lU", dir.c_str(), nullptr};
  pid_t pid;
  int rc = posix_spawnp(&pid, "ls", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  int runs = 9;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view key = argv[i];
    if (key == "--dir") dir = argv[i + 1];
    if (key == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
  }
  if (dir.empty()) {
    std::fprintf(stderr, "usage: tw-bench-listing --dir FOLDER [--runs N]\n");
    return 2;
  }

  QuietHost host;
  auto entry = tw::app::make_command_entry(tw::app::Program::tarnwright, host);
  const std::string body = tw::to_json_text(tw::json{{"path", dir}});

  std::size_t bytes = 0;
  if (!list_once(*entry, body, bytes) || !ls_once(dir)) return 1;  // warm-up
  std::vector<double> ours, theirs;
  for (int i = 0; i < runs; ++i) {
    auto t = Clock::now();
    if (!list_once(*entry, body, bytes)) return 1;
    ours.push_back(ms_since(t));
    t = Clock::now();
    if (!ls_once(dir)) return 1;
    theirs.push_back(ms_since(t));
  }
  const double a = median(ours), b = median(theirs);
  std::printf("list_dir: %.1f ms (median of %d, %zu bytes of JSON)\n", a, runs, bytes);
  std::printf("ls -lU:   %.1f ms (median of %d)\n", b, runs);
  std::printf("ratio:    %.2f x ls -lU\n", a / b);
  return 0;
}
