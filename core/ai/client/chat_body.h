#pragma once
// What a feature hands the chat client (messages, optional images, model, token limit,
// temperature) and the path and JSON body of one chat request in each provider's form: the
// chat-completions form (with the gateway's, OpenAI's and DeepSeek's differences), the Anthropic
// messages form and the three enterprise forms.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "core/ai/client/provider.h"

namespace tw::ai {

struct ChatMessage {
  std::string role;  // "system", "user" or "assistant", passed through unchanged
  std::string content;
  bool operator==(const ChatMessage&) const = default;
};

struct ChatImage {
  std::string media_type;  // "image/png"
  std::string data;        // standard Base64 text of the image bytes
};

struct ChatRequest {
  std::string path;
  ojson body;
};

// The limit asked of providers that count thinking into it: the caller's limit plus 8000, at
// most 64000.
std::uint64_t raised_token_limit(std::uint64_t limit);

// The request of `provider`. For the enterprise provider: the openai-compat form and
// "/chat/completions" (the chat call puts the endpoint's own form and path in their place). A
// temperature that is not finite sends none (null where the form has the key).
ChatRequest build_chat_request(AiProvider provider, std::string_view model,
                               std::span<const ChatMessage> messages,
                               std::span<const ChatImage> images, std::uint32_t token_limit,
                               float temperature);

// The body of an enterprise endpoint of `kind`.
ojson build_openai_body(EnterpriseKind kind, std::string_view model,
                        std::span<const ChatMessage> messages, std::span<const ChatImage> images,
                        std::uint32_t token_limit, float temperature);

// Chat-completions messages, every message in order; the images go to the last "user" message
// (none: they are left out).
ojson build_openai_messages(std::span<const ChatMessage> messages,
                            std::span<const ChatImage> images);

// One message's content: the text itself without images, else a text part followed by one part
// per image in the Anthropic or the chat-completions form.
ojson chat_content_value(std::string_view text, std::span<const ChatImage> images, bool anthropic);

// Anthropic form: the first message's plain-text content becomes one text part marked for the
// prompt cache; a body whose first content is already parts (or that has no message) is left
// as it is.
void mark_prompt_cache(ojson& body);

}  // namespace tw::ai
