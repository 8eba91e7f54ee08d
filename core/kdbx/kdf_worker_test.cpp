// The key derivation worker: its result equals the derivation in this process, it refuses
// malformed requests and parameters past the limits, and a raised token kills it.
#include "core/kdbx/kdf_worker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/process.h"

namespace tw::kdbx {
namespace {

using namespace std::chrono_literals;

const std::vector<std::string> kWorker = {TW_KDF_TEST_WORKER};

crypto::Argon2Params small_argon2(bool id) {
  crypto::Argon2Params p;
  p.id = id;
  p.memory = 1 << 20;
  p.iterations = 2;
  p.parallelism = 2;
  p.salt = "0123456789abcdef0123456789abcdef";
  return p;
}

TEST(KdfWorker, AnswersWhatTheLibraryAnswersHere) {
  const std::string key(32, '\x5a');
  for (bool id : {false, true}) {
    const crypto::Argon2Params p = small_argon2(id);
    const auto here = crypto::argon2(key, p);
    ASSERT_TRUE(here);
    const auto there = argon2_in_worker(key, p, {}, kWorker);
    ASSERT_TRUE(there) << "argon2" << (id ? "id" : "d");
    EXPECT_EQ(*there, *here);
  }
}

// The worker's answer to raw request bytes: its exit code and what it wrote on its output.
std::pair<int, std::string> worker_answer(std::string_view request) {
  auto worker = platform::start_piped(kWorker, {.input = true});
  if (!worker) return {-1, ""};
  (void)platform::write_program_input(worker->input, request);
  worker->input = platform::File();
  auto out = worker->output.read_to_end();
  auto code = platform::wait_program(worker->pid);
  return {code ? *code : -1, out ? *out : ""};
}

TEST(KdfWorker, RefusesMalformedRequestsAndParametersPastTheLimits) {
  const std::string key(32, 'k');
  const SecretString good = kdf_request_bytes(key, small_argon2(true));
  const std::string good_text(good.data(), good.size());
  ASSERT_EQ(worker_answer(good_text).first, 0);
  const auto with = [&](auto change) {
    crypto::Argon2Params p = small_argon2(true);
    change(p);
    const SecretString bytes = kdf_request_bytes(key, p);
    return std::string(bytes.data(), bytes.size());
  };
  std::string long_length = good_text;
  long_length[6 + 5 * 8] = '\x7f';  // the salt's length, far past the end
  const struct {
    const char* what;
    std::string request;
  } cases[] = {
      {"empty", ""},
      {"another magic", "TWKDF9" + good_text.substr(6)},
      {"cut short", good_text.substr(0, good_text.size() - 1)},
      {"bytes after the key", good_text + "x"},
      {"a length past the end", long_length},
      {"too large", std::string(kKdfRequestLimit + 1, 'x')},
      {"memory below 8 KiB", with([](auto& p) { p.memory = 8191; })},
      {"memory above 4 GiB", with([](auto& p) { p.memory = (std::uint64_t(4) << 30) + 1; })},
      {"no passes", with([](auto& p) { p.iterations = 0; })},
      {"too many passes", with([](auto& p) { p.iterations = 100001; })},
      {"too many lanes", with([](auto& p) { p.parallelism = 257; })},
  };
  for (const auto& c : cases) {
    const auto [code, out] = worker_answer(c.request);
    EXPECT_EQ(code, 1) << c.what;
    EXPECT_EQ(out, "") << c.what;
  }
}

TEST(KdfWorker, ARaisedTokenKillsTheWorker) {
  CancelSource stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(200ms);
    stop.cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  // A worker that never answers: only the token ends the wait.
  const auto out = argon2_in_worker(std::string(32, 'k'), small_argon2(false), stop.token(),
                                    {"/bin/sleep", "120"});
  stopper.join();
  EXPECT_FALSE(out);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
}

}  // namespace
}  // namespace tw::kdbx
