#include "core/dav/multistatus.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "base/io_kind.h"
#include "base/utf8.h"
#include "core/xml/xml.h"

namespace tw::dav {
namespace {

constexpr std::string_view kDavNamespace = "DAV:";

Error bad(std::string text) { return Error(std::move(text), std::string(io_kind::kInvalidData)); }
Error bad(std::string_view text) { return bad(std::string(text)); }

// A namespace binding made by an xmlns attribute; `depth` is the element that made it.
struct Binding {
  std::string prefix;  // empty for the default namespace
  bool dav;            // bound to "DAV:"
  std::size_t depth;
};

struct Propstat {
  std::optional<std::uint64_t> size;
  std::optional<std::int64_t> modified;
  std::optional<std::string> etag;
  std::optional<std::uint16_t> status;
  bool collection = false;
};

// The DAV elements the parser acts on, by local name; every other element, of the DAV namespace
// or not, is `other` and matches nothing.
enum class Name : std::uint8_t {
  other,
  multistatus,
  response,
  propstat,
  prop,
  href,
  status,
  resourcetype,
  collection,
  getcontentlength,
  getlastmodified,
  getetag,
};

[[gnu::always_inline]] inline Name intern(std::string_view local) {
  // By length first: at most one name is then compared.
  const auto is = [&](std::string_view text, Name name) {
    return std::memcmp(local.data(), text.data(), text.size()) == 0 ? name : Name::other;
  };
  switch (local.size()) {
    case 4:
      return local[0] == 'h' ? is("href", Name::href) : is("prop", Name::prop);
    case 6:
      return is("status", Name::status);
    case 7:
      return is("getetag", Name::getetag);
    case 8:
      return local[0] == 'r' ? is("response", Name::response) : is("propstat", Name::propstat);
    case 10:
      return is("collection", Name::collection);
    case 11:
      return is("multistatus", Name::multistatus);
    case 12:
      return is("resourcetype", Name::resourcetype);
    case 15:
      return is("getlastmodified", Name::getlastmodified);
    case 16:
      return is("getcontentlength", Name::getcontentlength);
    default:
      return Name::other;
  }
}

// A field's text without the white space around it. Nearly every field starts and ends with
// a visible ASCII character and is its own answer, told by two bytes; only the rest is trimmed.
std::string_view trimmed(std::string_view raw) {
  if (!raw.empty()) {
    const auto first = static_cast<unsigned char>(raw.front());
    const auto last = static_cast<unsigned char>(raw.back());
    if (first > ' ' && first < 0x80 && last > ' ' && last < 0x80) return raw;
  }
  return trim_white_space(raw);
}

// The reader's errors that this parser words by their meaning; the rest are named as they are.
Error reader_error(const Error& e) {
  if (e.kind == "element not closed") return bad(kIncompleteText);
  if (e.kind == "no root element") return bad(kNotMultistatusText);
  if (e.kind == "bad character reference") return bad(kBadCharRefText);
  if (e.kind.starts_with("DOCTYPE")) return bad(kDtdText);
  return bad(fmt::format(fmt::runtime(kNotXmlText), e.message + ": " + e.kind));
}

Result<std::string_view> predefined(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kNames{
      {{"lt", "<"}, {"gt", ">"}, {"amp", "&"}, {"quot", "\""}, {"apos", "'"}}};
  for (const auto& [n, v] : kNames)
    if (n == name) return v;
  return fail(bad(kUndefinedEntityText));
}

// A character reference as written ("65" or "x41"): a Unicode scalar value other than zero.
std::optional<char32_t> char_ref(std::string_view digits) {
  unsigned base = 10;
  if (!digits.empty() && digits[0] == 'x') {
    base = 16;
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : digits) {
    unsigned d;
    if (c >= '0' && c <= '9') {
      d = unsigned(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      d = unsigned(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      d = unsigned(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * base + d;
    if (value > 0x10FFFF) return std::nullopt;
  }
  if (value == 0 || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return char32_t(value);
}

}  // namespace

// The steps of an event are made part of the loop that reads the events: a listing is hundreds
// of thousands of events, and a call each costs about as much as the step.
#define TW_DAV_HOT [[gnu::always_inline]] inline

// Events are handled as the reader hands them out; the reader holds at most one event cut short
// between pieces, the parser the fields of the current response.
class MultistatusStream::Parser {
 public:
  Parser(std::optional<std::size_t> cap, std::size_t expected_bytes, Sink sink)
      // The reader's own depth limit lies above ours, so that a deep document fails with our
      // text.
      : cap_(cap),
        sink_(std::move(sink)),
        reader_(xml::Reader::fed({.max_depth = kMaxDepth + 8,
                                  // Both tags clear the text, and a run this short
                                  // stays within the field limit: such a run is
                                  // nothing to the parser.
                                  .skip_blank_between_tags = kMaxFieldBytes})) {
    stack_.reserve(kMaxDepth);
    // Room for about as many responses as a body of this size holds (a response takes a few
    // hundred bytes), so that a long listing is not moved again and again while it grows.
    if (!sink_) done_.reserve(std::min(cap_.value_or(SIZE_MAX), expected_bytes / 256));
  }

  Result<void> feed(std::string_view piece) {
    if (failed_) return fail(*failed_);
    reader_.feed(piece);
    return kept(drain());
  }

  Result<std::vector<DavResponse>> finish() {
    if (failed_) return fail(*failed_);
    reader_.finish();
    TW_TRY(kept(drain()));
    return std::move(done_);
  }

 private:
  Result<void> kept(Result<void> r) {
    if (!r) failed_ = r.error();
    return r;
  }

  // Handles events until the reader needs more or the document ended.
  Result<void> drain() {
    for (;;) {
      if (!reader_.advance()) return fail(reader_error(reader_.error()));
      const xml::Event* event = &reader_.event();
      switch (event->kind) {
        case xml::EventKind::StartTag:
        case xml::EventKind::EmptyTag: {
          if (stack_.size() >= kMaxDepth) return fail(bad(kTooDeepText));
          if (!event->attributes.empty()) bind(*event);
          const Name name = dav_name(event->name);
          clear_text();
          TW_TRY(on_start(name));
          stack_.push_back(name);
          if (event->kind == xml::EventKind::EmptyTag) {
            TW_TRY(on_end(name, {}));
            pop();
          }
          break;
        }
        case xml::EventKind::EndTag: {
          if (!stack_.empty()) {
            TW_TRY(on_end(stack_.back(), field_));
            pop();
          }
          clear_text();
          break;
        }
        case xml::EventKind::Text:
        case xml::EventKind::CData:
          TW_TRY(append(event->text));
          break;
        case xml::EventKind::EntityRef:
          TW_TRY(append(TW_TRY(predefined(event->name))));
          break;
        case xml::EventKind::CharRef: {
          auto cp = char_ref(event->text);
          if (!cp) return fail(bad(kBadCharRefText));
          std::string one;
          utf8_append(one, *cp);
          TW_TRY(append(one, true));
          break;
        }
        case xml::EventKind::Doctype:
          return fail(bad(kDtdText));
        case xml::EventKind::Comment:
        case xml::EventKind::Declaration:
        case xml::EventKind::Pi:
          break;
        case xml::EventKind::NeedMore:
          // The next piece takes the place of the reader's text: what is kept of it is copied.
          if (!field_.empty() && !owned_) {
            text_.assign(field_);
            field_ = text_;
            owned_ = true;
          }
          return {};
        case xml::EventKind::End:
          if (!stack_.empty()) return fail(bad(kIncompleteText));
          if (!multistatus_) return fail(bad(kNotMultistatusText));
          return {};
      }
    }
  }

  void bind(const xml::Event& event) {
    const std::size_t depth = stack_.size();
    for (const auto& a : event.attributes) {
      std::string_view prefix;
      if (a.name == "xmlns") {
        prefix = {};
      } else if (a.name.starts_with("xmlns:")) {
        prefix = a.name.substr(6);
      } else {
        continue;
      }
      // A namespace name with a reference the reader cannot expand can never be "DAV:".
      auto uri = xml::expand_predefined(a.value);
      bindings_.push_back({std::string(prefix), uri && *uri == kDavNamespace, depth});
    }
  }

  TW_DAV_HOT void pop() {
    stack_.pop_back();
    while (!bindings_.empty() && bindings_.back().depth >= stack_.size()) bindings_.pop_back();
  }

  // The DAV element a tag names; `other` for every element of another namespace or none.
  TW_DAV_HOT Name dav_name(std::string_view qualified) const {
    // Prefixes are a letter or two: looked for in place rather than by a library search.
    std::size_t colon = 0;
    while (colon < qualified.size() && qualified[colon] != ':') ++colon;
    if (colon == qualified.size()) colon = std::string_view::npos;
    const std::string_view prefix =
        colon == std::string_view::npos ? std::string_view() : qualified.substr(0, colon);
    const std::string_view local =
        colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
    for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it) {
      const std::string& bound = it->prefix;
      if (bound.size() != prefix.size()) continue;
      std::size_t i = 0;
      while (i < prefix.size() && bound[i] == prefix[i]) ++i;
      if (i == prefix.size()) return it->dav ? intern(local) : Name::other;
    }
    return Name::other;
  }

  // Text is counted against the field limit wherever it is, but kept only inside the elements
  // whose text is read. A field's text is nearly always one event: it is then read where the
  // reader holds it, and copied only to join it to more.
  // `passing`: the piece lives no longer than the call, so it is copied all the same.
  TW_DAV_HOT Result<void> append(std::string_view piece, bool passing = false) {
    if (text_size_ + piece.size() > kMaxFieldBytes) return fail(bad(kFieldTooLongText));
    text_size_ += piece.size();
    if (piece.empty() || stack_.empty() || !is_leaf(stack_.back())) return {};
    if (field_.empty() && !passing) {
      field_ = piece;
      return {};
    }
    if (!owned_) {
      text_.assign(field_);
      owned_ = true;
    }
    text_.append(piece);
    field_ = text_;
    return {};
  }

  TW_DAV_HOT void clear_text() {
    field_ = {};
    if (owned_) text_.clear();
    owned_ = false;
    text_size_ = 0;
  }

  static bool is_leaf(Name name) {
    return name == Name::href || name == Name::status || name == Name::getcontentlength ||
           name == Name::getlastmodified || name == Name::getetag;
  }

  Name parent(std::size_t up) const {
    return stack_.size() > up ? stack_[stack_.size() - 1 - up] : Name::other;
  }

  TW_DAV_HOT Result<void> on_start(Name name) {
    // The stack holds the ancestors here: parent(0) is the parent.
    switch (name) {
      case Name::multistatus:
        if (stack_.empty()) multistatus_ = true;
        break;
      case Name::response:
        if (!stack_.empty() && parent(0) == Name::multistatus) {
          if (cap_ && completed_ >= *cap_)
            return fail(bad(fmt::format(fmt::runtime(kTooManyItemsText), *cap_)));
          // A response given to the sink leaves its href's room to the next one.
          response_.emplace();
          response_->href = std::move(spare_href_);
          response_->href.clear();
        }
        break;
      case Name::propstat:
        if (parent(0) == Name::response && response_) propstat_.emplace();
        break;
      case Name::collection:
        if (parent(0) == Name::resourcetype && parent(1) == Name::prop && propstat_)
          propstat_->collection = true;
        break;
      default:
        break;
    }
    return {};
  }

  Result<void> on_end(Name name, std::string_view raw) {
    // The element itself is on top of the stack here: parent(1) is its parent.
    const Name up = parent(1);
    switch (name) {
      case Name::href:
        if (up == Name::response && response_) response_->href.assign(trimmed(raw));
        break;
      case Name::status:
        if (up == Name::response && response_) {
          response_->status = dav_status_code(trimmed(raw));
        } else if (up == Name::propstat && propstat_) {
          propstat_->status = dav_status_code(trimmed(raw));
        }
        break;
      case Name::getcontentlength:
        if (up == Name::prop && propstat_) propstat_->size = dav_parse_u64(trimmed(raw));
        break;
      case Name::getlastmodified:
        if (up == Name::prop && propstat_) propstat_->modified = dav_parse_date(trimmed(raw));
        break;
      case Name::getetag:
        if (up == Name::prop && propstat_) {
          const std::string_view text = trimmed(raw);
          if (text.empty()) {
            propstat_->etag.reset();
          } else {
            propstat_->etag.emplace(text);
          }
        }
        break;
      case Name::propstat:
        if (up != Name::response) break;
        if (response_ && propstat_ && propstat_->status && *propstat_->status >= 200 &&
            *propstat_->status <= 299) {
          response_->collection = response_->collection || propstat_->collection;
          response_->ok_propstat = true;
          if (propstat_->size) response_->size = propstat_->size;
          if (propstat_->modified) response_->modified = propstat_->modified;
          if (propstat_->etag) response_->etag = std::move(propstat_->etag);
        }
        propstat_.reset();
        break;
      case Name::response:
        if (up != Name::multistatus) break;
        if (response_) {
          ++completed_;
          if (sink_) {
            auto taken = sink_(*response_);
            spare_href_ = std::move(response_->href);
            response_.reset();
            TW_TRY(std::move(taken));
          } else {
            done_.push_back(std::move(*response_));
          }
        }
        response_.reset();
        break;
      default:
        break;
    }
    return {};
  }

  std::optional<std::size_t> cap_;
  Sink sink_;
  std::size_t completed_ = 0;
  std::string spare_href_;
  xml::Reader reader_;
  std::vector<Name> stack_;
  std::vector<Binding> bindings_;
  std::string_view field_;  // the text of the field being read
  std::string text_;        // the field's text where it is joined from pieces or kept over a feed
  bool owned_ = false;      // field_ is text_
  std::size_t text_size_ = 0;
  std::optional<DavResponse> response_;
  std::optional<Propstat> propstat_;
  std::vector<DavResponse> done_;
  bool multistatus_ = false;
  std::optional<Error> failed_;
};

#undef TW_DAV_HOT

namespace {

// The second word of a text whose words are split at Unicode white space.
std::optional<std::string_view> second_word(std::string_view text) {
  std::size_t at = 0;
  std::size_t start = std::string_view::npos;
  int seen = 0;
  while (at < text.size()) {
    const std::size_t here = at;
    // An ASCII byte is a character of its own; only the rest is decoded.
    const auto byte = static_cast<unsigned char>(text[at]);
    const char32_t cp = byte < 0x80 ? char32_t(text[at++]) : utf8_next(text, at);
    if (is_white_space(cp)) {
      if (start != std::string_view::npos && ++seen == 2) return text.substr(start, here - start);
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = here;
    }
  }
  if (start != std::string_view::npos && ++seen == 2) return text.substr(start);
  return std::nullopt;
}

// ---- dates ----

constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + std::int64_t(doe) - 719468;
}

constexpr unsigned days_in_month(std::int64_t y, unsigned m) {
  constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

struct Civil {
  std::int64_t year;
  unsigned month, day, hour, minute, second;
  std::int64_t offset_seconds;  // east of UTC
};

std::optional<std::int64_t> to_filetime(const Civil& c) {
  if (c.month < 1 || c.month > 12 || c.day < 1 || c.day > days_in_month(c.year, c.month) ||
      c.hour > 23 || c.minute > 59 || c.second > 60)
    return std::nullopt;
  const std::int64_t unix_seconds = days_from_civil(c.year, c.month, c.day) * 86400 +
                                    c.hour * 3600 + c.minute * 60 + c.second - c.offset_seconds;
  constexpr std::int64_t kEpochDiff = 116444736000000000;  // 1601-01-01 to 1970-01-01
  constexpr std::int64_t kMin = -kEpochDiff / 10000000;
  constexpr std::int64_t kMax = (std::numeric_limits<std::int64_t>::max() - kEpochDiff) / 10000000;
  if (unix_seconds < kMin || unix_seconds > kMax) return std::nullopt;
  return unix_seconds * 10000000 + kEpochDiff;
}

// A small cursor over ASCII text.
struct Scan {
  std::string_view s;
  std::size_t at = 0;
  bool end() const { return at >= s.size(); }
  bool eat(char c) {
    if (at < s.size() && s[at] == c) return ++at, true;
    return false;
  }
  void spaces() {
    while (at < s.size() && (s[at] == ' ' || s[at] == '\t')) ++at;
  }
  // Between min and max decimal digits.
  std::optional<unsigned> number(std::size_t min, std::size_t max) {
    std::size_t n = 0;
    unsigned v = 0;
    while (at < s.size() && n < max && s[at] >= '0' && s[at] <= '9')
      v = v * 10 + unsigned(s[at++] - '0'), ++n;
    if (n < min) return std::nullopt;
    return v;
  }
  std::string_view letters() {
    const std::size_t start = at;
    while (at < s.size() && ((s[at] >= 'a' && s[at] <= 'z') || (s[at] >= 'A' && s[at] <= 'Z')))
      ++at;
    return s.substr(start, at - start);
  }
};

// A word of at most four letters as one number, lower-cased, so that the names of days,
// months and zones are each one comparison; 0 for a longer word or none.
constexpr std::uint32_t word_key(std::string_view word) {
  if (word.empty() || word.size() > 4) return 0;
  std::uint32_t key = 0;
  for (char c : word) key = key << 8 | std::uint32_t(static_cast<unsigned char>(c) | 0x20);
  return key;
}

constexpr std::array<std::uint32_t, 7> kDayNames{word_key("mon"), word_key("tue"), word_key("wed"),
                                                 word_key("thu"), word_key("fri"), word_key("sat"),
                                                 word_key("sun")};
constexpr std::array<std::uint32_t, 12> kMonths{word_key("jan"), word_key("feb"), word_key("mar"),
                                                word_key("apr"), word_key("may"), word_key("jun"),
                                                word_key("jul"), word_key("aug"), word_key("sep"),
                                                word_key("oct"), word_key("nov"), word_key("dec")};

// The one form HTTP servers send nearly always ("Sun, 06 Nov 1994 08:49:37 GMT"), read at its
// fixed places: a listing holds one date per item. The time it gives is the one `rfc2822` reads
// from the same text; a text of another shape is none of its business (nothing: not this form).
std::optional<std::optional<std::int64_t>> fixed_http_date(std::string_view t) {
  if (t.size() != 29) return std::nullopt;
  const char* s = t.data();
  if (s[3] != ',' || s[4] != ' ' || s[7] != ' ' || s[11] != ' ' || s[16] != ' ' || s[19] != ':' ||
      s[22] != ':' || std::memcmp(s + 25, " GMT", 4) != 0)
    return std::nullopt;
  // The digits are read at their places, then checked all together.
  const auto digit = [&](std::size_t at) {
    return unsigned(static_cast<unsigned char>(s[at])) - '0';
  };
  const unsigned d5 = digit(5), d6 = digit(6), d12 = digit(12), d13 = digit(13), d14 = digit(14),
                 d15 = digit(15), d17 = digit(17), d18 = digit(18), d20 = digit(20),
                 d21 = digit(21), d23 = digit(23), d24 = digit(24);
  if ((d5 > 9) | (d6 > 9) | (d12 > 9) | (d13 > 9) | (d14 > 9) | (d15 > 9) | (d17 > 9) | (d18 > 9) |
      (d20 > 9) | (d21 > 9) | (d23 > 9) | (d24 > 9))
    return std::nullopt;
  // The names as `word_key` makes them: a byte folded with 0x20 is a lower-case letter only where
  // it was a letter, so a name that matches is letters. One that matches none is left to the
  // general reading, which answers for it.
  const auto key = [&](std::size_t at) {
    return std::uint32_t(static_cast<unsigned char>(s[at]) | 0x20) << 16 |
           std::uint32_t(static_cast<unsigned char>(s[at + 1]) | 0x20) << 8 |
           std::uint32_t(static_cast<unsigned char>(s[at + 2]) | 0x20);
  };
  switch (key(0)) {
    case kDayNames[0]:
    case kDayNames[1]:
    case kDayNames[2]:
    case kDayNames[3]:
    case kDayNames[4]:
    case kDayNames[5]:
    case kDayNames[6]:
      break;
    default:
      return std::nullopt;
  }
  unsigned month = 0;
  switch (key(8)) {
    case kMonths[0]:
      month = 1;
      break;
    case kMonths[1]:
      month = 2;
      break;
    case kMonths[2]:
      month = 3;
      break;
    case kMonths[3]:
      month = 4;
      break;
    case kMonths[4]:
      month = 5;
      break;
    case kMonths[5]:
      month = 6;
      break;
    case kMonths[6]:
      month = 7;
      break;
    case kMonths[7]:
      month = 8;
      break;
    case kMonths[8]:
      month = 9;
      break;
    case kMonths[9]:
      month = 10;
      break;
    case kMonths[10]:
      month = 11;
      break;
    case kMonths[11]:
      month = 12;
      break;
    default:
      return std::nullopt;
  }
  return to_filetime(Civil{d12 * 1000 + d13 * 100 + d14 * 10 + d15, month, d5 * 10 + d6,
                           d17 * 10 + d18, d20 * 10 + d21, d23 * 10 + d24, 0});
}

std::optional<std::int64_t> rfc2822(std::string_view text) {
  Scan p{text};
  p.spaces();
  if (!p.end() && !(p.s[p.at] >= '0' && p.s[p.at] <= '9')) {
    const std::uint32_t day_name = word_key(p.letters());
    bool known = false;
    for (auto d : kDayNames) known = known || d == day_name;
    if (!known) return std::nullopt;
    p.spaces();
    if (!p.eat(',')) return std::nullopt;
    p.spaces();
  }
  Civil c{};
  auto day = p.number(1, 2);
  if (!day) return std::nullopt;
  c.day = *day;
  p.spaces();
  const std::uint32_t month = word_key(p.letters());
  for (unsigned i = 0; i < kMonths.size(); ++i)
    if (kMonths[i] == month) c.month = i + 1;
  if (c.month == 0) return std::nullopt;
  p.spaces();
  const std::size_t year_at = p.at;
  auto year = p.number(2, 4);
  if (!year) return std::nullopt;
  c.year = *year;
  if (p.at - year_at == 2)
    c.year += *year < 50 ? 2000 : 1900;
  else if (p.at - year_at == 3)
    c.year += 1900;
  p.spaces();
  auto hour = p.number(2, 2);
  if (!hour || !p.eat(':')) return std::nullopt;
  auto minute = p.number(2, 2);
  if (!minute) return std::nullopt;
  c.hour = *hour;
  c.minute = *minute;
  if (p.eat(':')) {
    auto second = p.number(2, 2);
    if (!second) return std::nullopt;
    c.second = *second;
  }
  p.spaces();
  if (p.eat('+') || (p.at < p.s.size() && p.s[p.at] == '-')) {
    const bool west = p.s[p.at - 1] != '+';
    if (west) ++p.at;
    auto zone = p.number(4, 4);
    if (!zone || *zone % 100 > 59) return std::nullopt;
    c.offset_seconds = std::int64_t(*zone / 100 * 3600 + *zone % 100 * 60) * (west ? -1 : 1);
  } else {
    static constexpr std::array<std::pair<std::uint32_t, int>, 11> kZones{{
        {word_key("ut"), 0},
        {word_key("gmt"), 0},
        {word_key("utc"), 0},
        {word_key("est"), -5},
        {word_key("edt"), -4},
        {word_key("cst"), -6},
        {word_key("cdt"), -5},
        {word_key("mst"), -7},
        {word_key("mdt"), -6},
        {word_key("pst"), -8},
        {word_key("pdt"), -7},
    }};
    const std::string_view zone = p.letters();
    const std::uint32_t zone_key = word_key(zone);
    bool known = false;
    for (const auto& [n, h] : kZones) {
      if (n == zone_key) known = true, c.offset_seconds = std::int64_t(h) * 3600;
    }
    // Military zones are obsolete and ambiguous; they count as UTC.
    if (!known && zone.size() == 1 && !ascii_iequal(zone, "j")) known = true;
    if (!known) return std::nullopt;
  }
  p.spaces();
  if (!p.end()) return std::nullopt;
  return to_filetime(c);
}

std::optional<std::int64_t> rfc3339(std::string_view text) {
  Scan p{text};
  Civil c{};
  auto year = p.number(4, 4);
  if (!year || !p.eat('-')) return std::nullopt;
  auto month = p.number(2, 2);
  if (!month || !p.eat('-')) return std::nullopt;
  auto day = p.number(2, 2);
  if (!day) return std::nullopt;
  if (!(p.eat('T') || p.eat('t') || p.eat(' '))) return std::nullopt;
  auto hour = p.number(2, 2);
  if (!hour || !p.eat(':')) return std::nullopt;
  auto minute = p.number(2, 2);
  if (!minute || !p.eat(':')) return std::nullopt;
  auto second = p.number(2, 2);
  if (!second) return std::nullopt;
  c = {*year, *month, *day, *hour, *minute, *second, 0};
  if (p.eat('.')) {
    if (!p.number(1, std::numeric_limits<std::size_t>::max())) return std::nullopt;
  }
  if (p.eat('Z') || p.eat('z')) {
  } else if (p.eat('+') || (p.at < p.s.size() && p.s[p.at] == '-')) {
    const bool west = p.s[p.at - 1] != '+';
    if (west) ++p.at;
    auto oh = p.number(2, 2);
    if (!oh || !p.eat(':')) return std::nullopt;
    auto om = p.number(2, 2);
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    c.offset_seconds = std::int64_t(*oh * 3600 + *om * 60) * (west ? -1 : 1);
  } else {
    return std::nullopt;
  }
  if (!p.end()) return std::nullopt;
  return to_filetime(c);
}

}  // namespace

MultistatusStream::MultistatusStream(std::optional<std::size_t> cap, std::size_t expected_bytes)
    : parser_(std::make_unique<Parser>(cap, expected_bytes, nullptr)) {}
MultistatusStream::MultistatusStream(std::optional<std::size_t> cap, Sink sink)
    : parser_(std::make_unique<Parser>(cap, 0, std::move(sink))) {}
MultistatusStream::MultistatusStream(MultistatusStream&&) noexcept = default;
MultistatusStream& MultistatusStream::operator=(MultistatusStream&&) noexcept = default;
MultistatusStream::~MultistatusStream() = default;

Result<void> MultistatusStream::feed(std::string_view piece) { return parser_->feed(piece); }

Result<std::vector<DavResponse>> MultistatusStream::finish() { return parser_->finish(); }

Result<std::vector<DavResponse>> parse_multistatus(std::string_view body,
                                                   std::optional<std::size_t> cap) {
  MultistatusStream stream(cap, body.size());
  TW_TRY(stream.feed(body));
  return stream.finish();
}

std::optional<std::uint64_t> dav_parse_u64(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = std::uint64_t(c - '0');
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::optional<std::uint16_t> dav_status_code(std::string_view text) {
  // The line nearly every server sends ("HTTP/1.1 200 OK"), read at its fixed places: its
  // second word is the three digits after the first space.
  if (text.size() >= 12 && text.starts_with("HTTP/1.1 ") &&
      (text.size() == 12 || text[12] == ' ')) {
    const auto digit = [&](std::size_t at) {
      return unsigned(static_cast<unsigned char>(text[at])) - '0';
    };
    if (digit(9) <= 9 && digit(10) <= 9 && digit(11) <= 9)
      return std::uint16_t(digit(9) * 100 + digit(10) * 10 + digit(11));
  }
  const auto w = second_word(text);
  if (!w) return std::nullopt;
  auto v = dav_parse_u64(*w);
  if (!v || *v > 0xFFFF) return std::nullopt;
  return std::uint16_t(*v);
}

std::optional<std::int64_t> dav_parse_date(std::string_view text) {
  if (auto fixed = fixed_http_date(text)) return *fixed;
  if (auto v = rfc2822(text)) return v;
  return rfc3339(text);
}

}  // namespace tw::dav
