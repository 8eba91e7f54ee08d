// tw-bench-ai serve CERT KEY REPLY   answers every POST with the file REPLY on a free port of
//                                    127.0.0.1 (printed first) until its input closes
// tw-bench-ai chat ROOT CA COUNT     COUNT chat completions through one client; prints seconds
// tw-bench-ai extract FILE           extract_json_object of the file's text; prints seconds
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>

#include "core/ai/client/client.h"
#include "core/ai/client/deployment.h"
#include "core/ai/client/json_answer.h"

namespace {

// A file that cannot be opened reads as an empty string, without an error.
std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The steady clock does not jump when the system time is set.
double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The handler uses `reply` by reference from the server's threads, so both must outlive `run`; the
// join at the end sees to that.
int serve(const char* cert, const char* key, const char* reply_path) {
  const std::string reply = read_file(reply_path);
  httplib::SSLServer server(cert, key);
  // Lets one connection carry many requests, so a chat run spends less of its time on new TLS
  // handshakes.
  server.set_keep_alive_max_count(1000);
  server.Post(".*", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(reply, "application/json");
  });
  // Bound before the thread starts, so the port is known when it is printed.
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread run([&] { server.listen_after_bind(); });
  // `endl` flushes, so a driver reading through a pipe gets the port while the server runs on.
  std::cout << port << std::endl;
  std::string line;
  // Lines are read and dropped; only the end of input leaves the loop.
  while (std::getline(std::cin, line)) {
  }
  // Stopping makes `listen_after_bind` return; without it the join would wait forever.
  server.stop();
  run.join();
  return 0;
}

int chat(const char* root, const char* ca, int count) {
  tw::ai::AiDeployment d;
  d.api_roots = {root, root, root, root};
  d.ca_file = ca;
  tw::ai::set_ai_deployment_for_tests(d);
  auto client = tw::ai::build_http_client(tw::ai::AiProvider::OpenAi,
                                          tw::SecretText(std::string("bench-key")), root);
  if (!client) return 1;
  const std::vector<tw::ai::ChatMessage> ask = {{"user", "hello"}};
  // Building the client stays outside the measured time.
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    auto reply = tw::ai::chat_complete(*client, "m", ask, {}, 100, 0.2f, false, {});
    // The first failed completion ends the run with status 1, and no time is printed.
    if (!reply) {
      std::cerr << tw::ai::ai_error_text(reply.error()) << "\n";
      return 1;
    }
  }
  std::printf("%.3f\n", seconds_since(t0));
  return 0;
}

int extract(const char* path) {
  const std::string text = read_file(path);
  const auto t0 = std::chrono::steady_clock::now();
  const auto got = tw::ai::extract_json_object(text);
  // Taken before the result is looked at, so printing an error is not timed.
  const double s = seconds_since(t0);
  if (!got) {
    std::cerr << got.error().detail << "\n";
    return 1;
  }
  std::printf("%.3f\n", s);
  return 0;
}

}  // namespace

// `argc` counts the program name, so "serve" with its three arguments makes 5. Status 2 means
// wrong usage, 1 a failed run.
int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "serve" && argc == 5) return serve(argv[2], argv[3], argv[4]);
  if (mode == "chat" && argc == 5) return chat(argv[2], argv[3], std::stoi(argv[4]));
  if (mode == "extract" && argc == 3) return extract(argv[2]);
  std::cerr << "usage: tw-bench-ai serve CERT KEY REPLY | chat ROOT CA COUNT | extract FILE\n";
  return 2;
}
