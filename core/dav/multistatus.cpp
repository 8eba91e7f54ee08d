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
#include "core/xml/text.h"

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

// The DAV element a local name is, by its length and then its bytes, compared where they lie.
[[gnu::always_inline]] inline Name intern(std::string_view local) {
  const char* p = local.data();
  const std::size_t n = local.size();
  const auto same = [&](std::string_view known, Name name) __attribute__((always_inline)) {
    return xml::scan::same_name(local, known) ? name : Name::other;
  };
  switch (n) {
    case 4:
      return p[0] == 'h' ? same("href", Name::href) : same("prop", Name::prop);
    case 6:
      return same("status", Name::status);
    case 7:
      return same("getetag", Name::getetag);
    case 8:
      return p[0] == 'r' ? same("response", Name::response) : same("propstat", Name::propstat);
    case 10:
      return same("collection", Name::collection);
    case 11:
      return same("multistatus", Name::multistatus);
    case 12:
      return same("resourcetype", Name::resourcetype);
    case 15:
      return same("getlastmodified", Name::getlastmodified);
    case 16:
      return same("getcontentlength", Name::getcontentlength);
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

std::optional<std::string_view> predefined(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kNames{
      {{"lt", "<"}, {"gt", ">"}, {"amp", "&"}, {"quot", "\""}, {"apos", "'"}}};
  for (const auto& [n, v] : kNames)
    if (n == name) return v;
  return std::nullopt;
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
    // Room for about as many responses as a body of this size holds (a response takes a few
    // hundred bytes), so that a long listing is not moved again and again while it grows.
    if (!sink_) done_.reserve(std::min(cap_.value_or(SIZE_MAX), expected_bytes / 256));
  }

  Result<void> feed(std::string_view piece) {
    if (failed_) return fail(*failed_);
    reader_.feed(piece);
    if (!drain()) return fail(*failed_);
    return {};
  }

  Result<std::vector<DavResponse>> finish() {
    if (failed_) return fail(*failed_);
    reader_.finish();
    if (!drain()) return fail(*failed_);
    return std::move(done_);
  }

 private:
  // The steps of the reading answer false on the first failure, kept here; the error is built
  // only then, so a step that goes well costs no more than its flag.
  bool failure(Error e) {
    failed_ = std::move(e);
    return false;
  }

  // Handles events until the reader needs more or the document ended.
  bool drain() {
    for (;;) {
      if (!reader_.advance()) return failure(reader_error(reader_.error()));
      const xml::Event& event = reader_.event();
      switch (event.kind) {
        case xml::EventKind::StartTag:
        case xml::EventKind::EmptyTag: {
          if (depth_ >= kMaxDepth) return failure(bad(kTooDeepText));
          if (!event.attributes.empty()) bind(event);
          const Name name = dav_name(event.name);
          clear_text();
          if (!on_start(name)) return false;
          stack_[depth_++] = name;
          if (event.kind == xml::EventKind::EmptyTag) {
            if (acts_on_end(name) && !on_end(name, {})) return false;
            pop();
          }
          break;
        }
        case xml::EventKind::EndTag: {
          if (depth_ != 0) {
            if (acts_on_end(stack_[depth_ - 1]) && !on_end(stack_[depth_ - 1], field_))
              return false;
            pop();
          }
          clear_text();
          break;
        }
        case xml::EventKind::Text:
        case xml::EventKind::CData:
          if (!append(event.text)) return false;
          break;
        case xml::EventKind::EntityRef: {
          const std::optional<std::string_view> value = predefined(event.name);
          if (!value) return failure(bad(kUndefinedEntityText));
          if (!append(*value)) return false;
          break;
        }
        case xml::EventKind::CharRef: {
          auto cp = char_ref(event.text);
          if (!cp) return failure(bad(kBadCharRefText));
          std::string one;
          utf8_append(one, *cp);
          if (!append(one, true)) return false;
          break;
        }
        case xml::EventKind::Doctype:
          return failure(bad(kDtdText));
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
          return true;
        case xml::EventKind::End:
          if (depth_ != 0) return failure(bad(kIncompleteText));
          if (!multistatus_) return failure(bad(kNotMultistatusText));
          return true;
      }
    }
  }

  void bind(const xml::Event& event) {
    const std::size_t depth = depth_;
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
      known_ = false;
    }
  }

  TW_DAV_HOT void pop() {
    --depth_;
    while (!bindings_.empty() && bindings_.back().depth >= depth_) {
      bindings_.pop_back();
      known_ = false;
    }
  }

  // The DAV element a tag names; `other` for every element of another namespace or none.
  TW_DAV_HOT Name dav_name(std::string_view qualified) {
    // Nearly every tag of a reply has the prefix the tag before it had: while no binding came
    // or went since, that prefix is matched by one comparison and its binding is known.
    const std::size_t known_size = known_prefix_.size();
    if (known_ && qualified.size() > known_size && qualified[known_size] == ':') {
      std::size_t i = 0;
      while (i < known_size && qualified[i] == known_prefix_[i]) ++i;
      if (i == known_size)
        return known_dav_ ? intern(qualified.substr(known_size + 1)) : Name::other;
    }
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
      if (i == prefix.size()) {
        // A prefix of its own, as tags write it (the default namespace is looked up each time).
        if (!prefix.empty()) {
          known_ = true;
          known_prefix_ = bound;
          known_dav_ = it->dav;
        }
        return it->dav ? intern(local) : Name::other;
      }
    }
    return Name::other;
  }

  // Text is counted against the field limit wherever it is, but kept only inside the elements
  // whose text is read. A field's text is nearly always one event: it is then read where the
  // reader holds it, and copied only to join it to more.
  // `passing`: the piece lives no longer than the call, so it is copied all the same.
  TW_DAV_HOT bool append(std::string_view piece, bool passing = false) {
    if (text_size_ + piece.size() > kMaxFieldBytes) return failure(bad(kFieldTooLongText));
    text_size_ += piece.size();
    if (piece.empty() || depth_ == 0 || !is_leaf(stack_[depth_ - 1])) return true;
    if (field_.empty() && !passing) {
      field_ = piece;
      return true;
    }
    if (!owned_) {
      text_.assign(field_);
      owned_ = true;
    }
    text_.append(piece);
    field_ = text_;
    return true;
  }

  TW_DAV_HOT void clear_text() {
    field_ = {};
    if (owned_) text_.clear();
    owned_ = false;
    text_size_ = 0;
  }

  // The elements whose end `on_end` acts on: the rest end with nothing to do.
  static bool acts_on_end(Name name) {
    constexpr auto bit = [](Name n) { return std::uint32_t(1) << unsigned(n); };
    constexpr std::uint32_t kActs = bit(Name::href) | bit(Name::status) |
                                    bit(Name::getcontentlength) | bit(Name::getlastmodified) |
                                    bit(Name::getetag) | bit(Name::propstat) | bit(Name::response);
    return (kActs >> unsigned(name)) & 1;
  }

  static bool is_leaf(Name name) {
    return name == Name::href || name == Name::status || name == Name::getcontentlength ||
           name == Name::getlastmodified || name == Name::getetag;
  }

  Name parent(std::size_t up) const { return depth_ > up ? stack_[depth_ - 1 - up] : Name::other; }

  TW_DAV_HOT bool on_start(Name name) {
    // The stack holds the ancestors here: parent(0) is the parent.
    switch (name) {
      case Name::multistatus:
        if (depth_ == 0) multistatus_ = true;
        break;
      case Name::response:
        if (depth_ != 0 && parent(0) == Name::multistatus) {
          if (cap_ && completed_ >= *cap_)
            return failure(bad(fmt::format(fmt::runtime(kTooManyItemsText), *cap_)));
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
    return true;
  }

  TW_DAV_HOT bool on_end(Name name, std::string_view raw) {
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
            if (!taken) return failure(std::move(taken.error()));
          } else {
            done_.push_back(std::move(*response_));
          }
        }
        response_.reset();
        break;
      default:
        break;
    }
    return true;
  }

  std::optional<std::size_t> cap_;
  Sink sink_;
  std::size_t completed_ = 0;
  std::string spare_href_;
  xml::Reader reader_;
  std::array<Name, kMaxDepth> stack_{};  // the open elements, the last one on top
  std::size_t depth_ = 0;
  std::vector<Binding> bindings_;
  // The prefix `dav_name` matched last (one of `bindings_`) while `known_`: no binding came or
  // went since.
  bool known_ = false;
  bool known_dav_ = false;
  std::string_view known_prefix_;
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

// The tables `fixed_http_date` finds names in: slot (key * hash) >> (32 - bits) of each name's
// `word_key`, checked when they are made to hold one name each.
constexpr std::uint32_t kDayHash = 39674;
constexpr std::uint32_t kMonthHash = 1909207;
constexpr auto kDaySlots = [] {
  std::array<std::uint32_t, 8> t{};
  for (std::uint32_t k : kDayNames) {
    std::uint32_t& slot = t[std::uint32_t(k * kDayHash) >> 29];
    if (slot != 0) throw "two day names share a slot";
    slot = k;
  }
  return t;
}();
struct MonthSlot {
  std::uint32_t key = 0;
  unsigned month = 0;
};
constexpr auto kMonthSlots = [] {
  std::array<MonthSlot, 16> t{};
  for (unsigned m = 0; m < kMonths.size(); ++m) {
    MonthSlot& slot = t[std::uint32_t(kMonths[m] * kMonthHash) >> 28];
    if (slot.key != 0) throw "two month names share a slot";
    slot = {kMonths[m], m + 1};
  }
  return t;
}();
constexpr unsigned kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// A date of the fixed form that names no time (out of range): `fixed_http_date`'s answer for it.
std::optional<std::optional<std::int64_t>> nullopt_time() {
  return std::optional<std::optional<std::int64_t>>(std::in_place, std::nullopt);
}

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
  // general reading, which answers for it. Each name is found in a small table by a multiplying
  // hash (no two names of a table share a slot) and then compared once.
  const auto key = [&](std::size_t at) {
    return std::uint32_t(static_cast<unsigned char>(s[at]) | 0x20) << 16 |
           std::uint32_t(static_cast<unsigned char>(s[at + 1]) | 0x20) << 8 |
           std::uint32_t(static_cast<unsigned char>(s[at + 2]) | 0x20);
  };
  const std::uint32_t day_key = key(0);
  if (kDaySlots[std::uint32_t(day_key * kDayHash) >> 29] != day_key) return std::nullopt;
  const std::uint32_t month_key = key(8);
  const MonthSlot& slot = kMonthSlots[std::uint32_t(month_key * kMonthHash) >> 28];
  if (slot.key != month_key) return std::nullopt;
  // The fields are in range as written (a year of four digits, two-digit parts); what is left
  // to check is the day of the month and the time of day.
  const unsigned year = d12 * 1000 + d13 * 100 + d14 * 10 + d15;
  const unsigned day = d5 * 10 + d6;
  const unsigned hour = d17 * 10 + d18, minute = d20 * 10 + d21, second = d23 * 10 + d24;
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  const unsigned month = slot.month;
  const unsigned month_days = month == 2 && leap ? 29 : kMonthDays[month - 1];
  if (day < 1 || day > month_days || hour > 23 || minute > 59 || second > 60) return nullopt_time();
  constexpr std::int64_t kEpochDiff = 116444736000000000;  // 1601-01-01 to 1970-01-01
  const std::int64_t unix_seconds =
      days_from_civil(year, month, day) * 86400 + std::int64_t(hour * 3600 + minute * 60 + second);
  if (unix_seconds < -kEpochDiff / 10000000) return nullopt_time();
  return unix_seconds * 10000000 + kEpochDiff;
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
