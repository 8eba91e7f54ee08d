/*
 * Turns a provider's JSON chat reply into a ChatReply or a parse error with a text for the user.
 * parse_chat_reply picks the Anthropic or the chat-completions reader; both walk the reply with
 * at(), which gives a null pointer for a missing step, so an unexpected shape ends in an error
 * result. Missing text is an error, while missing token counts are simply left absent.
 */
#include "core/ai/client/chat_reply.h"

namespace tw::ai {

namespace {

// The value at a JSON pointer, or none; never throws.
const json* at(const json& root, std::string_view pointer) {
  const json* v = &root;
  while (!pointer.empty()) {
    pointer.remove_prefix(1);  // the "/"
    const std::size_t next = pointer.find('/');
    const std::string_view token = pointer.substr(0, next);
    // The rest keeps its leading "/", which the next round strips: "/choices/0/message" leaves
    // "/0/message" after "choices".
    pointer = next == std::string_view::npos ? std::string_view{} : pointer.substr(next);
    if (v->is_object()) {
      const auto it = v->find(std::string(token));
      if (it == v->end()) return nullptr;
      v = &*it;
    } else if (v->is_array()) {
      // Nine digits at most keep the index below 1000000000, so the sum cannot overflow.
      if (token.empty() || token.size() > 9) return nullptr;
      std::size_t index = 0;
      for (char c : token) {
        if (c < '0' || c > '9') return nullptr;
        index = index * 10 + std::size_t(c - '0');
      }
      if (index >= v->size()) return nullptr;
      v = &(*v)[index];
    } else {
      return nullptr;
    }
  }
  return v;
}

// A count: an integer that fits an unsigned 64-bit value.
std::optional<std::uint64_t> count_at(const json& root, std::string_view pointer) {
  const json* v = at(root, pointer);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  // A non-negative integer may also be stored as signed. A negative count, or a floating-point one
  // such as 12.0, gives none.
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(v->get<std::int64_t>());
  return std::nullopt;
}

bool string_is(const json* v, std::string_view text) {
  return v && v->is_string() && v->get_ref<const std::string&>() == text;
}

// The concatenated "text" strings of the elements that are objects with a string "text" (and,
// when `type_text` is asked, "type" "text").
std::string joined_texts(const json& parts, bool type_text) {
  std::string out;
  for (const auto& part : parts) {
    if (!part.is_object()) continue;
    if (type_text && !string_is(at(part, "/type"), "text")) continue;
    const json* text = at(part, "/text");
    if (text && text->is_string()) out += text->get_ref<const std::string&>();
  }
  return out;
}

AiResult<ChatReply> anthropic_reply(const json& reply) {
  const json* stop = at(reply, "/stop_reason");
  // Checked before the content, so a refusal is an error even when text came with it.
  if (string_is(stop, "refusal")) return parse_fail("模型拒絕回答這個請求");
  const json* content = reply.is_object() ? at(reply, "/content") : nullptr;
  if (!content || !content->is_array()) return parse_fail("回應裡沒有 content");
  ChatReply out;
  out.text = joined_texts(*content, true);
  const bool cut = string_is(stop, "max_tokens");
  // A reply cut off before any text is an error with its own message; one cut off after some text
  // succeeds and is marked truncated.
  if (out.text.empty()) return parse_fail(cut ? std::string(kCutOffText) : "回應裡沒有文字內容");
  out.usage = {count_at(reply, "/usage/input_tokens"), count_at(reply, "/usage/output_tokens"),
               count_at(reply, "/usage/cache_read_input_tokens")};
  out.truncated = cut;
  return out;
}

AiResult<ChatReply> openai_reply(AiProvider provider, const json& reply) {
  const json* finish = at(reply, "/choices/0/finish_reason");
  // From other providers, a reply with this reason goes on to the text checks below.
  if (provider == AiProvider::Enterprise && string_is(finish, "content_filter"))
    return parse_fail("回答被服務端的內容篩選器擋下(content_filter)");
  const json* message = at(reply, "/choices/0/message");
  std::optional<std::string> text;
  if (message && message->is_object()) {
    if (const json* content = at(*message, "/content")) {
      if (content->is_string())
        text = content->get<std::string>();
      else if (content->is_array())
        text = joined_texts(*content, false);
    }
  }
  // An empty answer counts as no answer, except from Veldra, where it is returned as a reply with
  // empty text. Content that is null or missing leaves `text` unset whatever the provider.
  if (text && text->empty() && provider != AiProvider::Veldra) text.reset();
  const bool cut = string_is(finish, "length");
  if (!text) {
    // Looked at only once no text was found, so a refusal beside a real answer is ignored.
    const json* refusal = message && message->is_object() ? at(*message, "/refusal") : nullptr;
    if (refusal && refusal->is_string() && !refusal->get_ref<const std::string&>().empty())
      return parse_fail("模型拒絕回答: " +
                        std::string(first_chars(refusal->get_ref<const std::string&>(), 200)));
    return parse_fail(cut ? std::string(kCutOffText) : "回應裡沒有 choices[0].message.content");
  }
  ChatReply out;
  out.text = std::move(*text);
  // The second place is asked only when the first gives no count, so a 0 in the first stands.
  auto cached = count_at(reply, "/usage/prompt_tokens_details/cached_tokens");
  if (!cached) cached = count_at(reply, "/usage/prompt_cache_hit_tokens");
  out.usage = {count_at(reply, "/usage/prompt_tokens"), count_at(reply, "/usage/completion_tokens"),
               cached};
  out.truncated = cut;
  return out;
}

}  // namespace

AiResult<ChatReply> parse_chat_reply(AiProvider provider, const json& reply) {
  if (provider == AiProvider::Anthropic) return anthropic_reply(reply);
  return openai_reply(provider, reply);
}

}  // namespace tw::ai
