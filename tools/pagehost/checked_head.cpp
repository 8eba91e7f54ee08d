#include "tools/pagehost/checked_head.h"

#include <array>
#include <charconv>
#include <vector>

// The HTTP library's own reason phrases, which it exports without declaring them: the answers
// written here must name each status as the library's do.
namespace httplib::detail {
const char* status_message(int status);
}  // namespace httplib::detail

namespace tw::pagehost {

namespace {

using std::string_view;

// The library's limits of a request line and of a header line, their line ends included.
constexpr std::size_t kMaxRequestLine = 8192;
constexpr std::size_t kMaxHeaderLine = 8192;
// Digits of a range number the library reads without overflowing.
constexpr std::size_t kMaxRangeDigits = 18;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(string_view a, string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool is_space_or_tab(char c) { return c == ' ' || c == '\t'; }

// Whether `s` holds `a` or `b`: one pass, where find_first_of would search `s` for each in turn
// at every position.
bool holds_either(string_view s, char a, char b) {
  for (char c : s)
    if (c == a || c == b) return true;
  return false;
}

// What the library writes of a text it writes as a C string: up to a NUL.
string_view c_string_part(string_view s) { return s.substr(0, s.find('\0')); }

string_view trimmed(string_view s) {
  while (!s.empty() && is_space_or_tab(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space_or_tab(s.back())) s.remove_suffix(1);
  return s;
}

bool all_digits(string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::uint64_t number_of(string_view digits) {
  std::uint64_t n = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), n);
  return n;
}

// A Range value the library accepts and hands on unchanged: one range of digits, its start not
// after its end. Every other form (several ranges, spaces, a '+', numbers too long for the
// library) is left to the library, which refuses some of them on its own.
bool plain_range(string_view value) {
  constexpr string_view kUnit = "bytes=";
  if (!value.starts_with(kUnit)) return false;
  value.remove_prefix(kUnit.size());
  const auto dash = value.find('-');
  if (dash == string_view::npos) return false;
  const string_view first = value.substr(0, dash);
  const string_view last = value.substr(dash + 1);
  if (!all_digits(first) || !all_digits(last) || first.size() > kMaxRangeDigits ||
      last.size() > kMaxRangeDigits)
    return false;
  return first.empty() || last.empty() || number_of(first) <= number_of(last);
}

// A path the library decodes into one its route pattern matches: no line break and no "%u"
// escape comes out of it.
bool plain_path(string_view path) {
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') continue;
    const string_view rest = path.substr(i + 1);
    if (rest.starts_with('u')) return false;
    if (rest.size() >= 2 && rest[0] == '0') {
      const char c = lower(rest[1]);
      if (c == 'a' || c == 'd') return false;
    }
  }
  return true;
}

// The `token` parameter as the library reads a query: pieces between '&', each split at '='
// with empty parts dropped, the first part the name and the last the value; the first piece
// named "token" gives it.
string_view token_of(string_view query) {
  while (!query.empty()) {
    const auto amp = query.find('&');
    const string_view piece = query.substr(0, amp);
    query = amp == string_view::npos ? string_view{} : query.substr(amp + 1);
    string_view name;
    string_view value;
    bool named = false;
    string_view rest = piece;
    while (true) {
      const auto eq = rest.find('=');
      const string_view part = rest.substr(0, eq);
      if (!part.empty()) {
        if (!named) {
          name = part;
          named = true;
        } else {
          value = part;
        }
      }
      if (eq == string_view::npos) break;
      rest.remove_prefix(eq + 1);
    }
    if (named && name == "token") return value;
  }
  return {};
}

bool read_request_line(string_view line, CheckedHead& h) {
  if (line.size() + 2 > kMaxRequestLine) return false;
  const auto sp1 = line.find(' ');
  if (sp1 == string_view::npos) return false;
  const string_view method = line.substr(0, sp1);
  const auto sp2 = line.find(' ', sp1 + 1);
  if (sp2 == string_view::npos || line.find(' ', sp2 + 1) != string_view::npos) return false;
  const string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const string_view version = line.substr(sp2 + 1);
  if (method == "HEAD") {
    h.head_method = true;
  } else if (method != "GET") {
    return false;
  }
  if (version == "HTTP/1.0") {
    h.http10 = true;
  } else if (version != "HTTP/1.1") {
    return false;
  }
  if (!target.starts_with(kCheckedPrefix) || target.find('\t') != string_view::npos) return false;
  const auto question = target.find('?');
  if (question == string_view::npos || target.find('?', question + 1) != string_view::npos)
    return false;
  const string_view query = target.substr(question + 1);
  if (holds_either(query, '%', '+') || !plain_path(target.substr(0, question))) return false;
  h.target = target;
  h.token = token_of(query);
  return true;
}

// One header line (without its line end); false for a header this reading cannot take.
bool read_header(string_view line, CheckedHead& h) {
  if (line.size() + 2 > kMaxHeaderLine) return false;
  const auto colon = line.find(':');
  if (colon == string_view::npos) return true;  // the library skips it
  const string_view name = line.substr(0, colon);
  const string_view value = trimmed(line.substr(colon + 1));
  if (value.empty()) return true;  // the library keeps no header without a value
  if (same_name(name, "Transfer-Encoding") || same_name(name, "Expect")) return false;
  std::optional<string_view>* slot = nullptr;
  if (same_name(name, "Range")) {
    slot = &h.range;
  } else if (same_name(name, "Origin")) {
    slot = &h.origin;
  } else if (same_name(name, "X-Tw-Window")) {
    slot = &h.window;
  } else if (same_name(name, "Connection")) {
    slot = &h.connection;
  }
  if (slot == nullptr || slot->has_value()) return true;
  // The library decodes percent escapes in header values.
  if (value.find('%') != string_view::npos) return false;
  if (slot == &h.range && !plain_range(value)) return false;
  *slot = value;
  return true;
}

// A header of an answer as the library holds it.
struct Field {
  string_view name;
  string_view value;
};

// The answer's headers, collected as the library's response collects them (a header whose name
// or value holds a line break is dropped), and written in the order of its header map: by name,
// ASCII case ignored, headers of one name in the order they came.
class Fields {
 public:
  explicit Fields(std::size_t expected) {
    if (expected > fixed_.size()) spill_.reserve(expected);
  }

  void set(string_view name, string_view value) {
    if (holds_either(name, '\r', '\n') || holds_either(value, '\r', '\n')) return;
    if (spill_.empty() && count_ < fixed_.size()) {
      fixed_[count_++] = {name, value};
      return;
    }
    if (spill_.empty()) spill_.assign(fixed_.begin(), fixed_.begin() + count_);
    spill_.push_back({name, value});
    ++count_;
  }

  bool has(string_view name) const {
    const Field* f = data();
    for (std::size_t i = 0; i < count_; ++i)
      if (same_name(f[i].name, name)) return true;
    return false;
  }

  void write(int status, std::string& out) {
    Field* f = spill_.empty() ? fixed_.data() : spill_.data();
    // Insertion sort: stable, and a dozen headers need nothing more.
    for (std::size_t i = 1; i < count_; ++i) {
      const Field item = f[i];
      std::size_t j = i;
      while (j > 0 && name_before(item.name, f[j - 1].name)) {
        f[j] = f[j - 1];
        --j;
      }
      f[j] = item;
    }
    out.clear();
    out += "HTTP/1.1 ";
    char digits[16];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, status);
    out.append(digits, end);
    out += ' ';
    out += status_text(status);
    out += "\r\n";
    for (std::size_t i = 0; i < count_; ++i) {
      out += c_string_part(f[i].name);
      out += ": ";
      out += c_string_part(f[i].value);
      out += "\r\n";
    }
    out += "\r\n";
  }

 private:
  static bool name_before(string_view a, string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
      const auto x = static_cast<unsigned char>(lower(a[i]));
      const auto y = static_cast<unsigned char>(lower(b[i]));
      if (x != y) return x < y;
    }
    return a.size() < b.size();
  }

  const Field* data() const { return spill_.empty() ? fixed_.data() : spill_.data(); }

  std::array<Field, 24> fixed_{};
  std::vector<Field> spill_;
  std::size_t count_ = 0;
};

// What the library adds to every answer before writing it: the connection's terms, and the
// type, length and range headers an answer without them gets.
void finish(Fields& fields, const CheckedHead& request, const AnswerTerms& terms, bool has_length,
            bool has_provider) {
  if (terms.last || request.connection == "close")
    fields.set("Connection", "close");
  else
    fields.set("Keep-Alive", terms.keep_alive);
  if (!fields.has("Content-Type") && (has_length || has_provider))
    fields.set("Content-Type", "text/plain");
  if (!fields.has("Content-Length") && !has_length && !has_provider)
    fields.set("Content-Length", "0");
  if (!fields.has("Accept-Ranges") && request.head_method) fields.set("Accept-Ranges", "bytes");
}

}  // namespace

std::optional<CheckedHead> read_checked_head(std::string_view bytes) {
  const auto blank = bytes.find("\r\n\r\n");
  if (blank == string_view::npos) return std::nullopt;
  // The library splits lines at LF and skips a header line without its CR; a CR alone stays in
  // a line. Only heads whose every line ends in CRLF and holds nothing but visible ASCII,
  // spaces and tabs are read here.
  const string_view head = bytes.substr(0, blank + 2);
  for (std::size_t i = 0; i < head.size(); ++i) {
    const auto c = static_cast<unsigned char>(head[i]);
    if (c == '\r') {
      if (head[i + 1] != '\n') return std::nullopt;
      ++i;
    } else if ((c < 0x20 && c != '\t') || c >= 0x7f) {
      return std::nullopt;
    }
  }
  CheckedHead h;
  h.size = blank + 4;
  auto eol = head.find("\r\n");
  if (!read_request_line(head.substr(0, eol), h)) return std::nullopt;
  for (auto at = eol + 2; at < head.size(); at = eol + 2) {
    eol = head.find("\r\n", at);
    if (!read_header(head.substr(at, eol - at), h)) return std::nullopt;
  }
  return h;
}

AnswerBody write_checked_answer_head(const shell::CheckedResponse& answer,
                                     const CheckedHead& request, const AnswerTerms& terms,
                                     std::string& out) {
  // As the route hands the answer to the library: the type goes with the body, and the length
  // of a body is the library's to write; a HEAD answer names the file's own.
  const bool held = !answer.body.empty();
  const bool file = answer.file != nullptr;
  Fields fields(answer.headers.size() + 6);
  string_view type;
  for (const auto& [name, value] : answer.headers) {
    if (name == "Content-Type")
      type = value;
    else if (name != "Content-Length" || (!held && !file))
      fields.set(name, value);
  }
  AnswerBody body;
  if (file || held) {
    fields.set("Content-Type", type);
    body.length = file ? answer.file_length : answer.body.size();
    body.kind = !file             ? AnswerBody::Kind::Held
                : body.length > 0 ? AnswerBody::Kind::File
                                  : AnswerBody::Kind::EndConnection;
  } else if (!type.empty()) {
    fields.set("Content-Type", type);
  }
  char digits[24];
  if (body.length > 0) {
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, body.length);
    fields.set("Content-Length", string_view(digits, static_cast<std::size_t>(end - digits)));
  }
  finish(fields, request, terms, body.length > 0, file || held);
  fields.write(answer.status, out);
  if (request.head_method) body = {};
  return body;
}

void write_failed_answer_head(std::string_view what, const CheckedHead& request,
                              const AnswerTerms& terms, std::string& out) {
  std::string escaped;
  for (char c : c_string_part(what)) {
    if (c == '\r')
      escaped += "\\r";
    else if (c == '\n')
      escaped += "\\n";
    else
      escaped += c;
  }
  Fields fields(8);
  fields.set("EXCEPTION_WHAT", escaped);
  finish(fields, request, terms, false, false);
  fields.write(500, out);
}

std::string_view status_text(int status) { return httplib::detail::status_message(status); }

}  // namespace tw::pagehost
