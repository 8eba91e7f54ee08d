/*
 * Pins the request bodies the chat builders make, many of them as whole JSON texts. Comparing text
 * rather than values also fixes the order of the members, so a reordered assignment in a builder
 * fails here. The tests go from the full body per provider and enterprise kind to single rules:
 * token limits, temperature, where images land, how system messages join and what the prompt-cache
 * mark touches.
 */
#include "core/ai/client/chat_body.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tw::ai {
namespace {

using P = AiProvider;
using Msgs = std::vector<ChatMessage>;

// The system text shows up as a message in the chat-completions forms and as a "system" member in
// the Anthropic one.
const Msgs kPlain = {{"system", "S"}, {"user", "U"}};

TEST(ChatBodies, EachProviderHasItsFormAndPath) {
  struct Case {
    P provider;
    std::string path, body;
  } cases[] = {
      {P::Veldra, "/chat/completions",
       R"({"model":"m","messages":[{"role":"system","content":"S"},{"role":"user","content":"U"}],"max_tokens":8100,"temperature":0.20000000298023224,"stream":false})"},
      {P::OpenAi, "/chat/completions",
       R"({"model":"m","messages":[{"role":"system","content":"S"},{"role":"user","content":"U"}],"max_completion_tokens":8100,"stream":false})"},
      {P::Anthropic, "/messages",
       R"({"model":"m","max_tokens":8100,"messages":[{"role":"user","content":"U"}],"output_config":{"effort":"low"},"system":"S"})"},
      {P::DeepSeek, "/chat/completions",
       R"({"model":"m","messages":[{"role":"system","content":"S"},{"role":"user","content":"U"}],"max_tokens":100,"temperature":0.20000000298023224,"thinking":{"type":"disabled"},"stream":false})"},
      {P::Enterprise, "/chat/completions",
       R"({"model":"m","messages":[{"role":"system","content":"S"},{"role":"user","content":"U"}],"max_tokens":100,"temperature":0.20000000298023224,"stream":false})"},
  };
  for (const auto& c : cases) {
    // A limit of 100 separates the providers that get 8100 from those that get 100, and 0.2f shows
    // the widening to double in the text.
    const auto req = build_chat_request(c.provider, "m", kPlain, {}, 100, 0.2f);
    EXPECT_EQ(req.path, c.path) << provider_id(c.provider);
    EXPECT_EQ(to_json_text(req.body), c.body) << provider_id(c.provider);
  }
}

TEST(ChatBodies, EnterpriseFormsByKind) {
  // A limit of 56000 reaches 64000 in the two Azure forms and stays 56000 in the compat form. The
  // NAN temperature shows as null there and has no key to appear under in the other two.
  struct Case {
    EnterpriseKind kind;
    std::string body;
  } cases[] = {
      {EnterpriseKind::OpenAiCompat,
       R"({"model":"m","messages":[{"role":"user","content":"U"}],"max_tokens":56000,"temperature":null,"stream":false})"},
      {EnterpriseKind::Azure,
       R"({"messages":[{"role":"user","content":"U"}],"max_completion_tokens":64000,"stream":false})"},
      {EnterpriseKind::AzureV1,
       R"({"model":"m","messages":[{"role":"user","content":"U"}],"max_completion_tokens":64000,"stream":false})"},
  };
  const Msgs user = {{"user", "U"}};
  for (const auto& c : cases)
    EXPECT_EQ(to_json_text(build_openai_body(c.kind, "m", user, {}, 56000, NAN)), c.body)
        << enterprise_kind_id(c.kind);
}

TEST(ChatBodies, TokenLimitsAndTemperatureByProvider) {
  // `key` is the member that carries the limit, as its name differs by provider.
  struct Case {
    P provider;
    std::uint32_t limit;
    const char* key;
    std::uint64_t want;
  } cases[] = {
      {P::Veldra, 56000, "max_tokens", 64000},
      {P::Anthropic, 56000, "max_tokens", 64000},
      {P::OpenAi, 56000, "max_completion_tokens", 64000},
      {P::DeepSeek, 56000, "max_tokens", 56000},
      {P::Enterprise, 56000, "max_tokens", 56000},
      {P::Veldra, 0xFFFFFFFFu, "max_tokens", 64000},  // no wrap past 32 bits
  };
  for (const auto& c : cases)
    EXPECT_EQ(build_chat_request(c.provider, "m", kPlain, {}, c.limit, 1.0f).body[c.key], c.want)
        << provider_id(c.provider);
  for (P p : {P::Veldra, P::DeepSeek, P::Enterprise}) {
    const auto body = build_chat_request(p, "m", kPlain, {}, 10, NAN).body;
    // Indexing a const JSON object needs the key to exist, so its presence is asserted before the
    // lookup.
    ASSERT_TRUE(body.contains("temperature"));
    EXPECT_TRUE(body["temperature"].is_null());
  }
  // These two forms take no temperature, so even a finite 0.5f must leave no key.
  for (P p : {P::OpenAi, P::Anthropic})
    EXPECT_FALSE(build_chat_request(p, "m", kPlain, {}, 10, 0.5f).body.contains("temperature"));
  EXPECT_TRUE(
      build_chat_request(P::Veldra, "m", kPlain, {}, 10, INFINITY).body["temperature"].is_null());
}

TEST(ChatBodies, ImagesGoToTheLastUserMessage) {
  // Two user messages, so the images could land on either. Index 3 in the chat-completions list is
  // index 2 in the Anthropic one, where the system message has left the list.
  const Msgs msgs = {{"system", "S"}, {"user", "A"}, {"assistant", "B"}, {"user", "C"}};
  const std::vector<ChatImage> images = {{"image/png", "iVBO"}, {"image/jpeg", "/9j/"}};
  const auto openai = build_chat_request(P::OpenAi, "m", msgs, images, 10, 0).body["messages"];
  ASSERT_EQ(openai.size(), 4u);
  // The earlier messages, the first user one included, keep plain strings.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(openai[i]["content"].is_string());
  EXPECT_EQ(
      to_json_text(openai[3]["content"]),
      R"([{"type":"text","text":"C"},{"type":"image_url","image_url":{"url":"data:image/png;base64,iVBO"}},{"type":"image_url","image_url":{"url":"data:image/jpeg;base64,/9j/"}}])");

  const auto anthropic = build_chat_request(P::Anthropic, "m", msgs, images, 10, 0).body;
  EXPECT_EQ(anthropic["system"], "S");
  ASSERT_EQ(anthropic["messages"].size(), 3u);
  EXPECT_TRUE(anthropic["messages"][0]["content"].is_string());
  EXPECT_EQ(
      to_json_text(anthropic["messages"][2]["content"]),
      R"([{"type":"text","text":"C"},{"type":"image","source":{"type":"base64","media_type":"image/png","data":"iVBO"}},{"type":"image","source":{"type":"base64","media_type":"image/jpeg","data":"/9j/"}}])");

  // No user message: the images are left out without error; an empty text keeps its part.
  const Msgs none = {{"system", "S"}, {"assistant", "B"}};
  for (P p : {P::OpenAi, P::Anthropic}) {
    const auto body = build_chat_request(p, "m", none, images, 10, 0).body;
    // Searching the whole text for "image" catches a part of either form in any message.
    EXPECT_EQ(to_json_text(body).find("image"), std::string::npos) << provider_id(p);
  }
  EXPECT_EQ(to_json_text(chat_content_value("", images, false)[0]), R"({"type":"text","text":""})");
}

TEST(ChatBodies, AnthropicJoinsSystemMessages) {
  const Msgs two = {{"system", "A"}, {"system", "B"}, {"user", "U"}};
  EXPECT_EQ(build_chat_request(P::Anthropic, "m", two, {}, 10, 0).body["system"], "A\n\nB");
  // The chat-completions form keeps the system messages as separate entries: 2 + 1 = 3.
  EXPECT_EQ(build_chat_request(P::OpenAi, "m", two, {}, 10, 0).body["messages"].size(), 3u);
  const Msgs only = {{"system", "A"}};
  const auto body = build_chat_request(P::Anthropic, "m", only, {}, 10, 0).body;
  // With system messages alone the list is an empty array, not a missing member.
  EXPECT_EQ(to_json_text(body["messages"]), "[]");
  EXPECT_FALSE(build_chat_request(P::Anthropic, "m", Msgs{{"user", "U"}}, {}, 10, 0)
                   .body.contains("system"));
}

TEST(ChatBodies, PromptCacheMarksAPlainFirstContentOnly) {
  auto body = build_chat_request(P::Anthropic, "m", kPlain, {}, 10, 0).body;
  mark_prompt_cache(body);
  EXPECT_EQ(to_json_text(body["messages"][0]["content"]),
            R"([{"type":"text","text":"U","cache_control":{"type":"ephemeral"}}])");
  // The second call finds parts instead of a string, so the mark must not be nested.
  const auto marked = body;
  mark_prompt_cache(body);
  EXPECT_EQ(body, marked);

  // The image makes the first content a list from the start, so no mark is set.
  auto with_images = build_chat_request(P::Anthropic, "m", kPlain,
                                        std::vector<ChatImage>{{"image/png", "x"}}, 10, 0)
                         .body;
  const auto before = with_images;
  mark_prompt_cache(with_images);
  EXPECT_EQ(with_images, before);

  // The message list is empty here, so there is no first message to mark.
  auto empty = build_chat_request(P::Anthropic, "m", Msgs{{"system", "S"}}, {}, 10, 0).body;
  const auto unchanged = empty;
  mark_prompt_cache(empty);
  EXPECT_EQ(empty, unchanged);
}

}  // namespace
}  // namespace tw::ai
