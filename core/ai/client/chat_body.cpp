/*
 * Builds the path and JSON body of a chat request. build_chat_request picks the form by provider;
 * the chat-completions forms share build_openai_messages, the Anthropic form has its own builder,
 * and both leave it to chat_content_value whether content is a bare string or a list of parts.
 * Members appear in the JSON in the order they are assigned, so moving an assignment changes the
 * text sent. mark_prompt_cache is a separate step on a body already built.
 */
#include "core/ai/client/chat_body.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace tw::ai {

namespace {

// A NaN or infinity becomes null, which keeps the key in the body. A finite float is widened to
// double, so 0.2f is written as 0.20000000298023224.
ojson temperature_value(float temperature) {
  if (!std::isfinite(temperature)) return nullptr;
  return static_cast<double>(temperature);
}

// The last message of `role` "user" among `messages`, searched from the end.
std::optional<std::size_t> last_user(std::span<const ChatMessage> messages) {
  // The comparison uses the value before the decrement, so the unsigned index stops after 0 and an
  // empty list skips the loop.
  for (std::size_t i = messages.size(); i-- > 0;)
    if (messages[i].role == "user") return i;
  return std::nullopt;
}

// Splits the messages in two: system texts are joined into one string outside the list, the others
// stay in order as turns. The turns point into `messages`, so no message is copied for the split.
ojson anthropic_body(std::string_view model, std::span<const ChatMessage> messages,
                     std::span<const ChatImage> images, std::uint32_t token_limit) {
  std::string system;
  // Kept apart from system.empty(), because a system message with empty text still counts: it
  // yields a "system" member and a separator before the next one.
  bool has_system = false;
  std::vector<const ChatMessage*> turns;
  for (const auto& m : messages) {
    if (m.role == "system") {
      if (has_system) system += "\n\n";
      system += m.content;
      has_system = true;
    } else {
      turns.push_back(&m);
    }
  }
  std::optional<std::size_t> with_images;
  if (!images.empty()) {
    // Searched among the turns, not the messages, since the index is compared below with positions
    // in the list that has no system messages.
    for (std::size_t i = turns.size(); i-- > 0;)
      if (turns[i]->role == "user") {
        with_images = i;
        break;
      }
  }
  ojson list = ojson::array();
  for (std::size_t i = 0; i < turns.size(); ++i) {
    // An empty optional equals no index, so without a user turn the images are dropped.
    const auto attached = with_images == i ? images : std::span<const ChatImage>{};
    list.push_back({{"role", turns[i]->role},
                    {"content", chat_content_value(turns[i]->content, attached, true)}});
  }
  ojson body = ojson::object();
  body["model"] = model;
  body["max_tokens"] = raised_token_limit(token_limit);
  body["messages"] = std::move(list);
  body["output_config"] = {{"effort", "low"}};
  if (has_system) body["system"] = std::move(system);
  return body;
}

}  // namespace

std::uint64_t raised_token_limit(std::uint64_t limit) {
  // 100 gives 8100, 56000 gives 64000, and a larger limit is held at 64000. The sum is 64-bit, so
  // a 32-bit limit cannot wrap.
  return std::min<std::uint64_t>(limit + 8000, 64000);
}

ojson chat_content_value(std::string_view text, std::span<const ChatImage> images, bool anthropic) {
  if (images.empty()) return std::string(text);
  ojson parts = ojson::array();
  // The text part comes first and is kept even when the text is empty.
  parts.push_back({{"type", "text"}, {"text", text}});
  for (const auto& image : images) {
    if (anthropic) {
      parts.push_back(
          {{"type", "image"},
           {"source",
            {{"type", "base64"}, {"media_type", image.media_type}, {"data", image.data}}}});
    } else {
      parts.push_back(
          {{"type", "image_url"},
           {"image_url", {{"url", "data:" + image.media_type + ";base64," + image.data}}}});
    }
  }
  return parts;
}

ojson build_openai_messages(std::span<const ChatMessage> messages,
                            std::span<const ChatImage> images) {
  const auto with_images = images.empty() ? std::nullopt : last_user(messages);
  ojson list = ojson::array();
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const auto attached = with_images == i ? images : std::span<const ChatImage>{};
    list.push_back({{"role", messages[i].role},
                    {"content", chat_content_value(messages[i].content, attached, false)}});
  }
  return list;
}

ojson build_openai_body(EnterpriseKind kind, std::string_view model,
                        std::span<const ChatMessage> messages, std::span<const ChatImage> images,
                        std::uint32_t token_limit, float temperature) {
  ojson body = ojson::object();
  // The two Azure kinds send the raised limit as max_completion_tokens and ignore the temperature;
  // the compat form sends the caller's limit unchanged.
  switch (kind) {
    case EnterpriseKind::OpenAiCompat:
      body["model"] = model;
      body["messages"] = build_openai_messages(messages, images);
      body["max_tokens"] = token_limit;
      body["temperature"] = temperature_value(temperature);
      break;
    case EnterpriseKind::Azure:
      // The deployment in the path names the model.
      body["messages"] = build_openai_messages(messages, images);
      body["max_completion_tokens"] = raised_token_limit(token_limit);
      break;
    case EnterpriseKind::AzureV1:
      body["model"] = model;
      body["messages"] = build_openai_messages(messages, images);
      body["max_completion_tokens"] = raised_token_limit(token_limit);
      break;
  }
  body["stream"] = false;
  return body;
}

ChatRequest build_chat_request(AiProvider provider, std::string_view model,
                               std::span<const ChatMessage> messages,
                               std::span<const ChatImage> images, std::uint32_t token_limit,
                               float temperature) {
  ojson body = ojson::object();
  switch (provider) {
    case AiProvider::Veldra:
      body["model"] = model;
      body["messages"] = build_openai_messages(messages, images);
      body["max_tokens"] = raised_token_limit(token_limit);
      body["temperature"] = temperature_value(temperature);
      body["stream"] = false;
      break;
    case AiProvider::OpenAi:
      body["model"] = model;
      body["messages"] = build_openai_messages(messages, images);
      body["max_completion_tokens"] = raised_token_limit(token_limit);
      body["stream"] = false;
      break;
    case AiProvider::Anthropic:
      // Returns at once, since this form has its own path and no stream member.
      return {"/messages", anthropic_body(model, messages, images, token_limit)};
    case AiProvider::DeepSeek:
      body["model"] = model;
      body["messages"] = build_openai_messages(messages, images);
      body["max_tokens"] = token_limit;
      body["temperature"] = temperature_value(temperature);
      body["thinking"] = {{"type", "disabled"}};
      body["stream"] = false;
      break;
    case AiProvider::Enterprise:
      body = build_openai_body(EnterpriseKind::OpenAiCompat, model, messages, images, token_limit,
                               temperature);
      break;
  }
  return {"/chat/completions", std::move(body)};
}

void mark_prompt_cache(ojson& body) {
  if (!body.is_object()) return;
  const auto messages = body.find("messages");
  if (messages == body.end() || !messages->is_array() || messages->empty()) return;
  auto& first = (*messages)[0];
  if (!first.is_object()) return;
  const auto content = first.find("content");
  // Content that is already a list of parts ends here, so a second call changes nothing.
  if (content == first.end() || !content->is_string()) return;
  // Copied out before the assignment below replaces the string it came from.
  std::string text = content->get<std::string>();
  *content = ojson::array(
      {{{"type", "text"}, {"text", std::move(text)}, {"cache_control", {{"type", "ephemeral"}}}}});
}

}  // namespace tw::ai
