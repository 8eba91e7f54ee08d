#include "base/json.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/utf8.h"

namespace tw {

std::string to_json_text(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string to_json_text(const ojson& value) {
  return value.dump(-1, ' ', false, ojson::error_handler_t::replace);
}

namespace {

// Builds the document through the library's SAX reader with the guards of the one reader: the
// nesting limit, the number range, and the key checks of the options. A SAX callback that
// returns false stops the reader, which then reports failure; the reason is kept here.
template <class Json>
class GuardedBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  using Base = nlohmann::detail::json_sax_dom_parser<Json>;
  GuardedBuilder(Json& root, const JsonReadOptions& options)
      : Base(root, /*allow_exceptions=*/false), options_(options) {}

  bool start_object(std::size_t n) {
    if (!enter()) return false;
    if (options_.refuse_duplicate_keys) keys_.emplace_back();
    return Base::start_object(n);
  }
  bool end_object() {
    --depth_;
    if (options_.refuse_duplicate_keys) keys_.pop_back();
    return Base::end_object();
  }
  bool start_array(std::size_t n) { return enter() && Base::start_array(n); }
  bool end_array() {
    --depth_;
    return Base::end_array();
  }
  bool key(typename Json::string_t& k) {
    if (options_.refuse_duplicate_keys && !keys_.back().insert(k).second)
      return refuse("duplicate key \"" + k + "\"", kJsonSyntaxKind);
    if (options_.check_key) {
      if (auto refusal = options_.check_key(depth_, k)) return refuse(std::move(*refusal), kJsonSyntaxKind);
    }
    return Base::key(k);
  }
  bool parse_error(std::size_t position, const std::string& token,
                   const nlohmann::detail::exception& ex) {
    // 406: a number the lexer read beyond the range of a double (1e999). Named by the offset of
    // its first byte, not by its text: request bodies may hold secrets.
    if (ex.id == 406) {
      const std::size_t start = position >= token.size() ? position - token.size() : 0;
      return refuse(fmt::format("number out of range at offset {}", start), kJsonLimitKind);
    }
    return refuse(ex.what(), kJsonSyntaxKind);
  }

  std::optional<Error> error;

 private:
  bool enter() {
    if (++depth_ <= kJsonMaxDepth) return true;
    return refuse(fmt::format("JSON nested deeper than {} levels", kJsonMaxDepth), kJsonLimitKind);
  }
  bool refuse(std::string text, std::string_view kind) {
    if (!error) error = Error(std::move(text), std::string(kind));
    return false;
  }

  const JsonReadOptions& options_;
  std::size_t depth_ = 0;
  std::vector<std::unordered_set<std::string>> keys_;
};

template <class Json>
Result<Json> parse_guarded(std::string_view text, const JsonReadOptions& options) {
  // Nothing the library throws may leave here: a failure of any kind is an error value.
  try {
    Json root;
    GuardedBuilder<Json> builder(root, options);
    const bool ok = Json::sax_parse(text.begin(), text.end(), &builder,
                                    nlohmann::detail::input_format_t::json, /*strict=*/true);
    if (builder.error) return fail(std::move(*builder.error));
    if (!ok) return fail("invalid JSON", std::string(kJsonSyntaxKind));
    return root;
  } catch (const std::bad_alloc&) {
    return fail("JSON too large to read", std::string(kJsonLimitKind));
  } catch (const std::exception& e) {
    return fail(std::string("invalid JSON: ") + e.what(), std::string(kJsonSyntaxKind));
  } catch (...) {
    return fail("invalid JSON", std::string(kJsonSyntaxKind));
  }
}

template <class Json>
std::size_t depth_of(const Json& value) {
  std::size_t deepest = 0;
  std::vector<std::pair<const Json*, std::size_t>> todo{{&value, 0}};
  while (!todo.empty()) {
    auto [v, depth] = todo.back();
    todo.pop_back();
    if (!v->is_structured()) continue;
    deepest = std::max(deepest, depth + 1);
    for (const auto& child : *v) todo.emplace_back(&child, depth + 1);
  }
  return deepest;
}

}  // namespace

Result<json> parse_json(std::string_view text, const JsonReadOptions& options) {
  return parse_guarded<json>(text, options);
}

Result<ojson> parse_ojson(std::string_view text, const JsonReadOptions& options) {
  return parse_guarded<ojson>(text, options);
}

Result<json> parse_json_strict(std::string_view text) {
  return parse_guarded<json>(text, {.refuse_duplicate_keys = true});
}

std::size_t json_depth(const json& value) { return depth_of(value); }
std::size_t json_depth(const ojson& value) { return depth_of(value); }

namespace {

void append_escaped(std::string& out, std::string_view valid) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (unsigned char c : valid) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 15]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  // Listings write every name through here: copy only the rare text that needs mending.
  if (utf8_valid(text))
    append_escaped(out, text);
  else
    append_escaped(out, utf8_lossy(text));
  out.push_back('"');
}

}  // namespace tw
