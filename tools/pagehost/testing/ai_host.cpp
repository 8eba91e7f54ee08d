// tw-pagehost-ai: the loopback page host over the real pages whose every AI request goes to a
// scripted provider of ours on loopback (HTTPS, a certificate authority made at start), instead of
// the providers' own hosts. The test steers it through the folder TW_AI_SCRIPT_DIR names:
//   answer.json  the body of the next answers (re-read on every request; absent: 503);
//   status       the HTTP status to answer with (default 200);
//   requests.jsonl  one line per request received: {"method","path","body"}, appended;
//   checkout.js  the gateway's web checkout script, served at /v1/sdk.js (absent: 404).
// Keys still come from the keyring the test gives the host. Started with --tw-ocr it is the OCR
// worker, as the programs are. A test build only.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "app/main/entry.h"
#include "base/json.h"
#include "core/ai/client/deployment.h"
#include "core/ai/client/provider_server_testing.h"
#include "shell/core/embedded_assets.h"
#include "tools/pagehost/pagehost.h"

namespace {

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace std::chrono_literals;
  // The OCR worker that the pages' text recognition starts, as the programs start it: the
  // Markdown tools read scanned pages before their text goes to the AI.
  if (argc == 2 && std::string(argv[1]) == "--tw-ocr")
    return tw::app::default_entry_hooks({}).ocr_worker();
  const char* script = std::getenv("TW_AI_SCRIPT_DIR");
  if (!script || script[0] != '/') {
    std::fprintf(stderr, "tw-pagehost-ai: TW_AI_SCRIPT_DIR must name a folder\n");
    return 2;
  }
  auto options = tw::pagehost::parse_args({argv + 1, argv + argc});
  if (!options) {
    std::fprintf(stderr, "tw-pagehost-ai: %s\n", options.error().message.c_str());
    return 2;
  }
  tw::ai::testing::ScriptedProvider provider;
  if (!provider.ok()) {
    std::fprintf(stderr, "tw-pagehost-ai: the scripted provider did not start\n");
    return 2;
  }
  const std::string dir = script;
  auto log_mu = std::make_shared<std::mutex>();
  provider.answer([dir, log_mu](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(*log_mu);
      std::ofstream log(dir + "/requests.jsonl", std::ios::app | std::ios::binary);
      log << tw::json{{"method", req.method}, {"path", req.path}, {"body", req.body}}.dump()
          << "\n";
    }
    if (req.path == "/v1/sdk.js") {
      const std::string checkout = read_all(dir + "/checkout.js");
      res.status = checkout.empty() ? 404 : 200;
      res.set_content(checkout, "text/javascript");
      return;
    }
    const std::string body = read_all(dir + "/answer.json");
    const std::string status = read_all(dir + "/status");
    res.status = body.empty() ? 503 : 200;
    if (!status.empty()) res.status = std::atoi(status.c_str());
    res.set_content(body.empty() ? std::string("{}") : body, "application/json");
  });
  tw::ai::set_ai_deployment_for_tests(tw::ai::testing::loopback_deployment(provider, 20s, 20s));
  return tw::pagehost::run(*options, tw::shell::embedded_assets());
}
