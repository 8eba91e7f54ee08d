#include "core/textlist/text_save.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/utf8.h"
#include "core/textlist/decode.h"
#include "core/textlist/encoding.h"

namespace tw::textlist {

namespace {

void append_utf16(std::string& out, std::string_view text, bool big_endian) {
  out.reserve(out.size() + text.size() * 2);
  auto unit = [&](char16_t u) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    if (big_endian) {
      out.push_back(hi);
      out.push_back(lo);
    } else {
      out.push_back(lo);
      out.push_back(hi);
    }
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const char32_t c = utf8_next(text, i);
    if (c >= 0x10000) {
      unit(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      unit(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      unit(static_cast<char16_t>(c));
    }
  }
}

}  // namespace

std::string unsupported_encoding_text(std::string_view label) {
  return fmt::format("不支援的編碼:{}", label);
}

std::string unmappable_text(std::string_view label) {
  return fmt::format("內容含有無法用 {} 表示的字元,請改用 UTF-8 儲存", label);
}

std::string with_line_ends(std::string_view text, std::string_view eol) {
  const std::string_view end = eol == "crlf" ? "\r\n" : eol == "cr" ? "\r" : "\n";
  std::string out;
  out.reserve(text.size() + (end.size() == 2 ? text.size() / 16 : 0));
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out.append(end);
    } else if (c == '\n') {
      out.append(end);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

Result<std::string> encode_text(std::string_view text, std::string_view encoding) {
  if (encoding == kUtf8Label) return std::string(text);
  if (encoding == kUtf8BomLabel) return "\xEF\xBB\xBF" + std::string(text);
  if (encoding == kUtf16LeLabel || encoding == kUtf16BeLabel) {
    const bool be = encoding == kUtf16BeLabel;
    std::string out = be ? "\xFE\xFF" : "\xFF\xFE";
    append_utf16(out, text, be);
    return out;
  }
  auto found = encoding_for_label(encoding);
  if (!found) return fail(unsupported_encoding_text(encoding));
  auto bytes = encode_strict(*found, text);
  if (!bytes) return fail(unmappable_text(encoding));
  return std::move(*bytes);
}

Result<std::string> encode_text_for_save(std::string_view text, std::string_view eol,
                                         std::string_view encoding) {
  return encode_text(with_line_ends(text, eol), encoding);
}

std::optional<std::string_view> text_doc_probe(std::string_view bytes) {
  if (looks_binary(bytes)) return "binary";
  return text_doc_probe(bytes, decode_text_auto(bytes));
}

std::optional<std::string_view> text_doc_probe(std::string_view bytes, const DecodedText& decoded) {
  if (looks_binary(bytes)) return "binary";
  const std::string_view label = decoded.encoding;
  const bool marked = label == kUtf8Label || label == kUtf8BomLabel || label == kUtf16LeLabel ||
                      label == kUtf16BeLabel;
  if (marked) {
    auto again = encode_text(decoded.text, label);
    if (!again || *again != bytes) return "bytes";
  } else {
    // A legacy encoding: re-encoded piece by piece against the file's bytes.
    auto found = encoding_for_label(label);
    if (!found || !encodes_back_to(*found, decoded.text, bytes)) return "bytes";
  }
  const std::string_view t = decoded.text;
  const auto lf = static_cast<std::size_t>(std::count(t.begin(), t.end(), '\n'));
  std::size_t crlf = 0, cr = 0;
  for (auto at = t.find('\r'); at != std::string_view::npos; at = t.find('\r', at + 1)) {
    ++cr;
    if (at + 1 < t.size() && t[at + 1] == '\n') ++crlf;
  }
  const int styles = (crlf != 0) + (lf != crlf) + (cr != crlf);
  if (styles >= 2) return "eol";
  return std::nullopt;
}

}  // namespace tw::textlist
