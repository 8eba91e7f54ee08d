/*
 * Drives the AI client against a scripted local server and checks both sides: what the caller gets
 * back and which requests the server saw. The AiWire fixture installs a test deployment with short
 * time limits before each test and restores the shipped one afterwards, so the clients must be
 * built inside a test. Counting the server's requests is how the tests prove that nothing was
 * sent, resent or redirected. The tests without the fixture check shipped values, host names and
 * the reading of refused parameters.
 */
#include "core/ai/client/client.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/ai/client/balance.h"
#include "core/ai/client/deployment.h"
#include "core/ai/client/provider_server_testing.h"

namespace tw::ai {
namespace {

using namespace std::chrono_literals;
using P = AiProvider;
using testing::ScriptedProvider;

// The slash, plus and equals signs change under JSON escaping or percent-encoding, which gives the
// redaction test several spellings of one key to find.
constexpr const char* kKey = "sk-test/Key+with=chars";

const std::vector<ChatMessage> kMessages = {{"system", "S"}, {"user", "U"}};

class AiWire : public ::testing::Test {
 protected:
  // The normal limit is 1.5 s and the long one 4 s. The stalls of 2 s and 3 s used below are
  // chosen against these two numbers, so change them together.
  void SetUp() override {
    ASSERT_TRUE(server.ok());
    set_ai_deployment_for_tests(testing::loopback_deployment(server, 1500ms, 4s));
  }
  // The deployment is shared by the whole process; without this, later tests would see the
  // loopback settings.
  void TearDown() override { set_ai_deployment_for_tests(shipped_deployment()); }

  // Reads the provider's root after SetUp has replaced the deployment, so the real path of each
  // provider is kept but the request goes to the local server.
  AiClient client_for(P provider, std::string key = kKey) {
    auto c = build_http_client(provider, SecretText(std::move(key)),
                               std::string(provider_api_root(provider)));
    EXPECT_TRUE(c);
    return std::move(*c);
  }
  // The trailing slash of the root is removed by build_http_client; that is why the server sees
  // "/ent/chat/completions" and no doubled slash. The target is set afterwards, as the builder
  // leaves it empty.
  AiClient enterprise_client(EnterpriseKind kind, std::string chat_path) {
    auto c = build_http_client(P::Enterprise, SecretText(std::string(kKey)), server.root("/ent/"));
    EXPECT_TRUE(c);
    c->enterprise = EnterpriseTarget{kind, std::move(chat_path)};
    return std::move(*c);
  }
  // The default limit of 100 tokens stays under the threshold for the long time limit, so a test
  // that passes no limit runs with 1.5 s.
  AiResult<ChatReply> chat(const AiClient& c, std::uint32_t limit = 100) {
    return chat_complete(c, "m", kMessages, {}, limit, 0.2f, false, {});
  }

  ScriptedProvider server;
};

const std::string kOpenAiReply =
    R"({"choices":[{"message":{"content":"hello"},"finish_reason":"stop"}],"usage":{"prompt_tokens":3,"completion_tokens":2}})";

// Uses the shipped deployment directly and contacts no server.
TEST(AiDeploymentValues, ShippedLimitsAndRoots) {
  const AiDeployment& d = shipped_deployment();
  EXPECT_EQ(d.connect_timeout, 10s);
  EXPECT_EQ(d.total_timeout, 120s);
  EXPECT_EQ(d.long_total_timeout, 360s);
  EXPECT_FALSE(d.ca_file);
  for (const auto& root : d.api_roots) EXPECT_TRUE(root.starts_with("https://")) << root;
  EXPECT_TRUE(d.api_roots[0].ends_with("/v1"));
  EXPECT_EQ(d.api_roots[3].find('/', 8), std::string::npos);  // DeepSeek: host only
  EXPECT_EQ(kGatewayKeyPrefix.size(), 6u);
}

// The absent headers matter as much as the present ones: they show that one provider's way of
// sending the key does not leak into another's request. Both reply shapes must lead to the same
// text and the same usage of 3 and 2.
TEST_F(AiWire, EachProviderGetsItsPathHeadersAndBody) {
  struct Case {
    P provider;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::string> absent;
    std::string reply;
  } cases[] = {
      {P::Veldra,
       "/v1/chat/completions",
       {{"Authorization", std::string("Bearer ") + kKey}, {"X-User-Key", kKey}},
       {"x-api-key"},
       kOpenAiReply},
      {P::OpenAi,
       "/v1/chat/completions",
       {{"Authorization", std::string("Bearer ") + kKey}},
       {"X-User-Key", "x-api-key"},
       kOpenAiReply},
      {P::Anthropic,
       "/v1/messages",
       {{"x-api-key", kKey}, {"anthropic-version", "2026-10-21"}},
       {"Authorization"},
       R"({"content":[{"type":"text","text":"hello"}],"usage":{"input_tokens":3,"output_tokens":2}})"},
      {P::DeepSeek,
       "/chat/completions",
       {{"Authorization", std::string("Bearer ") + kKey}},
       {"X-User-Key"},
       kOpenAiReply},
  };
  for (const auto& c : cases) {
    // Clears the requests of the case before, so that the count of one holds for this case alone.
    server.forget();
    server.answer_json(200, c.reply);
    const AiClient client = client_for(c.provider);
    const auto got = chat(client);
    ASSERT_TRUE(got) << provider_id(c.provider) << ": " << ai_error_text(got.error());
    EXPECT_EQ(got->text, "hello");
    EXPECT_EQ(got->usage, (AiUsage{3, 2, std::nullopt}));
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, c.path);
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    for (const auto& [name, value] : c.headers) EXPECT_EQ(seen[0].header(name), value) << name;
    for (const auto& name : c.absent) EXPECT_FALSE(seen[0].has(name)) << name;
    // The body is the provider's form as written, and never carries the key.
    EXPECT_EQ(seen[0].body,
              to_json_text(build_chat_request(c.provider, "m", kMessages, {}, 100, 0.2f).body));
    EXPECT_EQ(seen[0].body.find(kKey), std::string::npos);
    EXPECT_EQ(seen[0].path.find(kKey), std::string::npos);
  }
}

TEST_F(AiWire, ABaseWithTrailingSlashesGetsNoDoubledSlash) {
  server.answer_json(200, kOpenAiReply);
  auto c = build_http_client(P::OpenAi, SecretText(std::string(kKey)), server.root("/v1//"));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->base, server.root("/v1"));
  ASSERT_TRUE(chat(*c));
  EXPECT_EQ(server.requests().at(0).path, "/v1/chat/completions");
}

// The same status can mean different things: 429 with insufficient_quota is a lack of credits for
// OpenAI but a rate limit for DeepSeek. Statuses without a kind of their own keep the number and
// the body, as 503 and 302 do.
TEST_F(AiWire, ErrorStatusesAreClassifiedAndRedirectsNotFollowed) {
  struct Case {
    P provider;
    int status;
    std::string body;
    AiError want;
  } cases[] = {
      {P::OpenAi, 401, "{}", AiError::plain(AiErrorKind::Unauthorized)},
      {P::Veldra, 402, "{}", AiError::plain(AiErrorKind::InsufficientCredits)},
      {P::OpenAi, 429, R"({"error":{"code":"insufficient_quota"}})",
       AiError::plain(AiErrorKind::InsufficientCredits)},
      {P::DeepSeek, 429, R"({"error":{"code":"insufficient_quota"}})",
       AiError::plain(AiErrorKind::RateLimited)},
      {P::Anthropic, 529, "overloaded", AiError::plain(AiErrorKind::RateLimited)},
      {P::Veldra, 503, "busy", AiError::http(503, "busy")},
      {P::OpenAi, 302, "moved", AiError::http(302, "moved")},
  };
  for (const auto& c : cases) {
    server.forget();
    server.answer([&](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      // The target is on the same server, so a followed redirect would show up as a second
      // request.
      if (c.status == 302) res.set_header("Location", server.root("/elsewhere"));
      res.set_content(c.body, "text/plain");
    });
    const auto got = chat(client_for(c.provider));
    ASSERT_FALSE(got) << c.status;
    EXPECT_EQ(got.error(), c.want) << c.status;
    // One request also means that no error status is retried, not even 429 or 503.
    EXPECT_EQ(server.requests().size(), 1u) << c.status;
  }
}

// The server echoes the key as it was sent, with an escaped slash, and percent-encoded in upper
// and lower case hex. Each of the four spellings must come back as three stars, with the words
// around them unchanged.
TEST_F(AiWire, AnEchoedKeyShowsOnlyStars) {
  const std::string escaped = "sk-test\\/Key+with=chars";
  const std::string upper = "sk-test%2FKey%2Bwith%3Dchars";
  const std::string lower = "sk-test%2fKey%2bwith%3dchars";
  server.answer_json(400,
                     std::string("bad key ") + kKey + " " + escaped + " " + upper + " " + lower);
  const auto got = chat(client_for(P::OpenAi));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), AiError::http(400, "bad key *** *** *** ***"));
}

// Two kinds of refusal are covered: a key that is blank or holds control characters, and a base
// address that is not https. The blank key has its own kind, NoKey; the rest are Network.
TEST_F(AiWire, RefusedBeforeSending) {
  struct Case {
    std::string name;
    AiClient client;
    AiErrorKind kind;
  };
  std::vector<Case> cases;
  cases.push_back({"blank key", client_for(P::OpenAi, "   "), AiErrorKind::NoKey});
  cases.push_back(
      {"key with CR LF", client_for(P::OpenAi, "abc\r\nX-Evil: 1"), AiErrorKind::Network});
  cases.push_back({"key with DEL", client_for(P::Anthropic, "abc\x7F"), AiErrorKind::Network});
  auto plain = build_http_client(P::OpenAi, SecretText(std::string(kKey)),
                                 "http://127.0.0.1:" + std::to_string(server.port()) + "/v1");
  ASSERT_TRUE(plain);
  cases.push_back({"plain http", std::move(*plain), AiErrorKind::Network});
  auto no_scheme = build_http_client(P::OpenAi, SecretText(std::string(kKey)), "127.0.0.1/v1");
  ASSERT_TRUE(no_scheme);
  cases.push_back({"no scheme", std::move(*no_scheme), AiErrorKind::Network});
  // A normal answer is ready, so a request that slipped through could come back as a success and
  // would be noticed.
  server.answer_json(200, kOpenAiReply);
  for (const auto& c : cases) {
    const auto got = chat(c.client);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().kind, c.kind) << c.name << ": " << ai_error_text(got.error());
    // The refusal must not quote the key, or part of it would reach the error text.
    EXPECT_EQ(got.error().detail.find("Evil"), std::string::npos);
  }
  EXPECT_EQ(server.requests().size(), 0u);
  // The whole error is compared once here, since the loop looks only at the kind.
  EXPECT_EQ(chat(client_for(P::OpenAi, "   ")).error(), AiError::no_key(P::OpenAi));
}

// A reply that arrives whole but cannot be read is a Parse error; one that is cut, too large or
// late is a Network error.
TEST_F(AiWire, BrokenRepliesAreNetworkOrParseFailures) {
  struct Case {
    std::string name;
    ScriptedProvider::Handler handler;
    AiErrorKind kind;
    std::string detail_has;
  } cases[] = {
      {"not JSON",
       [](const httplib::Request&, httplib::Response& res) {
         res.set_content("{\n  oops", "application/json");
       },
       AiErrorKind::Parse, " at line 2 column 3"},
      {"cut body",
       [](const httplib::Request&, httplib::Response& res) {
         // Announces 1000 bytes and ends after 11, so the connection closes in the middle of the
         // body.
         res.set_content_provider(1000, "application/json",
                                  [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                    sink.write("{\"choices\":", 11);
                                    return false;
                                  });
       },
       AiErrorKind::Network, ""},
      {"oversized body",
       [](const httplib::Request&, httplib::Response& res) {
         // One MiB over the cap, sent in pieces of one MiB, so the limit is crossed while reading
         // and not by a single large piece.
         const std::size_t total = kMaxReplyBytes + (1u << 20);
         res.set_content_provider(
             total, "application/json",
             [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
               static const std::string piece(1u << 20, ' ');
               return sink.write(piece.data(), std::min(length, piece.size()));
             });
       },
       AiErrorKind::Network, "回應太大"},
      {"stall after the head",
       [this](const httplib::Request&, httplib::Response& res) {
         res.set_chunked_content_provider("application/json",
                                          [this](std::size_t, httplib::DataSink& sink) {
                                            // The first byte goes out before the stall, so the
                                            // head is complete and the time limit strikes while
                                            // the body is being read.
                                            sink.write("{", 1);
                                            server.stall(3s);
                                            sink.done();
                                            return true;
                                          });
       },
       AiErrorKind::Network, "timed out"},
  };
  for (const auto& c : cases) {
    server.answer(c.handler);
    const auto started = std::chrono::steady_clock::now();
    const auto got = chat(client_for(P::OpenAi));
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().kind, c.kind) << c.name << ": " << ai_error_text(got.error());
    EXPECT_NE(got.error().detail.find(c.detail_has), std::string::npos)
        << c.name << ": " << got.error().detail;
    // The stall lasts 3 s and the limit is 1.5 s; ending sooner than 3 s shows that the client did
    // not wait for the server.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s) << c.name;
  }
}

// The stall of 2 s lies between the two limits, 1.5 s and 4 s, so the result tells which one was
// used. The long limit begins at exactly 8192 tokens; 8191 still times out.
TEST_F(AiWire, LargeTokenLimitsGetTheLongTimeLimit) {
  server.answer([this](const httplib::Request&, httplib::Response& res) {
    server.stall(2s);
    res.set_content(kOpenAiReply, "application/json");
  });
  const AiClient c = client_for(P::OpenAi);
  EXPECT_EQ(chat(c, 8191).error().kind, AiErrorKind::Network);
  EXPECT_TRUE(chat(c, 8192));
}

// Cancelled after 200 ms, well before the limit of 1.5 s, so an end within 1 s can come only from
// the cancel and not from the time-out.
TEST_F(AiWire, ACancelledRequestStopsAtOnce) {
  server.answer([this](const httplib::Request&, httplib::Response& res) {
    server.stall(3s);
    res.set_content(kOpenAiReply, "application/json");
  });
  CancelSource source;
  std::thread raise([&] {
    std::this_thread::sleep_for(200ms);
    source.cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  const auto got =
      chat_complete(client_for(P::OpenAi), "m", kMessages, {}, 100, 0, false, source.token());
  // Must come before the first ASSERT: a failed one returns from the test, and destroying a thread
  // that was not joined ends the process.
  raise.join();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), AiError::network(std::string(kCancelledText)));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

// The reply holds the start of a JSON object and finish_reason length. The plain call returns that
// text with the flag set; the checked call turns the same reply into an error.
TEST_F(AiWire, CheckedChatRefusesAnAnswerCutAtTheLimit) {
  server.answer_json(200,
                     R"({"choices":[{"message":{"content":"{\"a\":"},"finish_reason":"length"}]})");
  const AiClient c = client_for(P::DeepSeek);
  const auto plain = chat(c);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->truncated);
  EXPECT_EQ(chat_complete_checked(c, "m", kMessages, 100, 0, {}).error(),
            AiError::parse(std::string(kCutOffText)));
}

// Counts one success and one failure, which gives 2. The balance request afterwards uses the same
// client but is not a chat, so the count must stay at 2.
TEST_F(AiWire, TheRequestHookRunsOnceAfterEveryChatRequest) {
  int calls = 0;
  AiClient c = client_for(P::Veldra);
  c.request_hook = [&](AiProvider p) {
    EXPECT_EQ(p, P::Veldra);
    ++calls;
  };
  server.answer_json(200, kOpenAiReply);
  ASSERT_TRUE(chat(c));
  server.answer_json(500, "down");
  ASSERT_FALSE(chat(c));
  EXPECT_EQ(calls, 2);
  server.answer_json(200, R"({"balance":12})");
  ASSERT_TRUE(fetch_credit_balance(c, {}));
  EXPECT_EQ(calls, 2);
}

// Follows the memory of refused parameters over several calls; their order matters, since each
// call builds on what the one before stored. The server objects to temperature first and looks at
// max_tokens only once temperature is gone.
TEST_F(AiWire, AnOpenAiCompatEndpointIsAskedOnceMoreWithoutARefusedParameter) {
  // The endpoint refuses what the request names, as such servers word it.
  server.answer([](const httplib::Request& req, httplib::Response& res) {
    if (req.body.find("\"temperature\"") != std::string::npos) {
      res.status = 400;
      res.set_content(R"({"error":"Unsupported parameter: 'temperature'"})", "application/json");
    } else if (req.body.find("\"max_tokens\"") != std::string::npos) {
      res.status = 400;
      res.set_content(R"({"error":"max_tokens is not supported, use max_completion_tokens"})",
                      "application/json");
    } else {
      res.set_content(kOpenAiReply, "application/json");
    }
  });
  const AiClient c = enterprise_client(EnterpriseKind::OpenAiCompat, "/chat/completions");
  // First call: one refusal per resend, so the second refusal is the answer.
  const auto first = chat(c, 56000);
  // The resend leaves out temperature and is then refused for max_tokens. That second refusal is
  // returned and not remembered, so the next call has to meet it again.
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().status, 400);
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/ent/chat/completions");
  EXPECT_EQ(seen[0].header("Authorization"), std::string("Bearer ") + kKey);
  EXPECT_NE(seen[0].body.find("\"temperature\""), std::string::npos);
  EXPECT_EQ(seen[1].body.find("\"temperature\""), std::string::npos);
  // Second call: temperature is left out from the start; the token key is swapped on refusal.
  server.forget();
  ASSERT_TRUE(chat(c, 56000));
  seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].body.find("\"temperature\""), std::string::npos);
  // The limit of 56000 is raised to 64000 when it moves to the new name.
  EXPECT_NE(seen[1].body.find("\"max_completion_tokens\":64000"), std::string::npos);
  EXPECT_EQ(seen[1].body.find("\"max_tokens\""), std::string::npos);
  // Third: both remembered, one request.
  server.forget();
  ASSERT_TRUE(chat(c, 56000));
  EXPECT_EQ(server.requests().size(), 1u);
  // Another model on the same endpoint starts clean.
  server.forget();
  // The model name is part of the memory's key, so this call repeats the pattern of the very first
  // one: two requests, then a failure.
  EXPECT_FALSE(chat_complete(c, "other", kMessages, {}, 100, 0.2f, false, {}));
  EXPECT_EQ(server.requests().size(), 2u);
}

// The refusal text would trigger a resend on an OpenAI-compatible endpoint, yet an Azure endpoint
// and a built-in provider send one request each and return the error.
TEST_F(AiWire, OnlyOpenAiCompatEndpointsResend) {
  server.answer_json(400, R"({"error":"temperature is unsupported"})");
  const AiClient azure = enterprise_client(
      EnterpriseKind::Azure, "/openai/deployments/d/chat/completions?api-version=2024-10-21");
  const auto got = chat(azure);
  ASSERT_FALSE(got);
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  // The query string is part of the chat path and must arrive unchanged.
  EXPECT_EQ(seen[0].path, "/ent/openai/deployments/d/chat/completions?api-version=2024-10-21");
  EXPECT_EQ(seen[0].header("api-key"), kKey);
  EXPECT_FALSE(seen[0].has("Authorization"));
  server.forget();
  EXPECT_FALSE(chat(client_for(P::OpenAi)));
  EXPECT_EQ(server.requests().size(), 1u);
  // A refusal that names neither parameter is the answer at once.
  server.forget();
  server.answer_json(400, R"({"error":"top_p is not supported"})");
  EXPECT_FALSE(chat(enterprise_client(EnterpriseKind::OpenAiCompat, "/v2/chat")));
  EXPECT_EQ(server.requests().size(), 1u);
}

// Covers the reading of a refusal, the change to the body and the memory without any request. A
// refusal needs all three parts: the last cases lack the phrase, a known parameter or the status
// 400.
TEST(SamplingParams, RefusalsAreReadFromA400Body) {
  using R = std::optional<RefusedParams>;
  struct Case {
    unsigned status;
    std::string body;
    R want;
  } cases[] = {
      {400, "Unsupported value: 'temperature'", RefusedParams{true, false}},
      {400, "max_tokens NOT SUPPORTED", RefusedParams{false, true}},
      {400, "param_not_supported: temperature, max_tokens", RefusedParams{true, true}},
      {400, "temperature is out of range", R()},
      {400, "unsupported: top_p", R()},
      {422, "temperature unsupported", R()},
  };
  for (const auto& c : cases)
    EXPECT_EQ(unsupported_param_in_error(c.status, c.body), c.want) << c.body;

  // The expected text also fixes the order: model keeps its place and the renamed limit is added
  // at the end.
  ojson body = {{"model", "m"}, {"max_tokens", 100}, {"temperature", 0.5}};
  put_sampling_params(body, {true, true}, 60000);
  EXPECT_EQ(to_json_text(body), R"({"model":"m","max_completion_tokens":64000})");
  // There is no max_tokens to rename, so a limit already under the new name keeps its value of 1
  // and is not overwritten with 10.
  ojson without = {{"max_completion_tokens", 1}};
  put_sampling_params(without, {false, true}, 10);
  EXPECT_EQ(to_json_text(without), R"({"max_completion_tokens":1})");

  // The memory is shared by all tests in the process, so no other test may use these keys. The
  // second call adds to the first, giving {true, true}, and the model m2 is not affected.
  EXPECT_EQ(param_known_unsupported("https://x/p\nm1"), RefusedParams{});
  EXPECT_EQ(remember_unsupported_param("https://x/p\nm1", {true, false}),
            (RefusedParams{true, false}));
  EXPECT_EQ(remember_unsupported_param("https://x/p\nm1", {false, true}),
            (RefusedParams{true, true}));
  EXPECT_EQ(param_known_unsupported("https://x/p\nm2"), RefusedParams{});
}

// The balance is nested under data and written as a string, and is still read as the number 250.
// The request is a GET with no body but carries the same two key headers as a gateway chat.
TEST_F(AiWire, TheGatewayBalanceIsOneGetWithBothKeyHeaders) {
  server.answer_json(200, R"({"data":{"balance":"250"},"status":"ok"})");
  const auto info = fetch_credit_balance(client_for(P::Veldra), {});
  ASSERT_TRUE(info) << ai_error_text(info.error());
  EXPECT_EQ(info->credits, 250);
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].path, "/v1/credits/balance");
  EXPECT_EQ(seen[0].header("X-User-Key"), kKey);
  EXPECT_EQ(seen[0].header("Authorization"), std::string("Bearer ") + kKey);
  EXPECT_TRUE(seen[0].body.empty());

  // The other providers are turned away before anything is sent, which the count of zero shows.
  server.forget();
  for (P p : {P::OpenAi, P::Anthropic, P::DeepSeek})
    EXPECT_EQ(fetch_credit_balance(client_for(p), {}).error(),
              AiError::plain(AiErrorKind::NoBalance));
  EXPECT_EQ(server.requests().size(), 0u);
  server.answer_json(401, "{}");
  EXPECT_EQ(fetch_credit_balance(client_for(P::Veldra), {}).error(),
            AiError::plain(AiErrorKind::Unauthorized));
}

// Runs without the fixture and so depends on the shipped deployment being in place, which TearDown
// restores after each server test. The enterprise provider has no built-in root, hence the empty
// host.
TEST(ProviderBaseUrl, IsTheHostOfTheBuiltInRoot) {
  EXPECT_EQ(provider_base_url(P::DeepSeek), "api.deepseek.com");
  EXPECT_EQ(provider_base_url(P::OpenAi), "api.openai.com");
  EXPECT_EQ(provider_base_url(P::Enterprise), "");
}

}  // namespace
}  // namespace tw::ai
