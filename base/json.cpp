#include "base/json.h"

#include <vector>

#include "base/utf8.h"

namespace tw {

std::string to_json_text(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string to_json_text(const ojson& value) {
  return value.dump(-1, ' ', false, ojson::error_handler_t::replace);
}

Result<json> parse_json(std::string_view text) {
  json value = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) {
    // Parse again with exceptions only to get the position text for the message.
    try {
      json again = json::parse(text.begin(), text.end());
    } catch (const json::parse_error& e) {
      return fail(e.what(), "json");
    }
    return fail("invalid JSON", "json");
  }
  return value;
}

namespace {

// A SAX handler that builds the document and refuses a key repeated within one object.
class StrictBuilder : public nlohmann::detail::json_sax_dom_parser<json> {
 public:
  using Base = nlohmann::detail::json_sax_dom_parser<json>;
  explicit StrictBuilder(json& root) : Base(root, /*allow_exceptions=*/false) {}

  bool start_object(std::size_t n) {
    keys_.emplace_back();
    return Base::start_object(n);
  }
  bool end_object() {
    keys_.pop_back();
    return Base::end_object();
  }
  bool key(json::string_t& k) {
    auto& seen = keys_.back();
    for (const auto& s : seen) {
      if (s == k) {
        duplicate_ = k;
        return false;
      }
    }
    seen.push_back(k);
    return Base::key(k);
  }
  bool parse_error(std::size_t pos, const std::string& token,
                   const nlohmann::detail::exception& ex) {
    error_ = ex.what();
    return false;
  }

  std::string duplicate_;
  std::string error_;

 private:
  std::vector<std::vector<std::string>> keys_;
};

}  // namespace

Result<json> parse_json_strict(std::string_view text) {
  json root;
  StrictBuilder builder(root);
  bool ok = json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json,
                            /*strict=*/true);
  if (!builder.duplicate_.empty()) return fail("duplicate key \"" + builder.duplicate_ + "\"", "json");
  if (!ok || !builder.error_.empty())
    return fail(builder.error_.empty() ? "invalid JSON" : builder.error_, "json");
  return root;
}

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
