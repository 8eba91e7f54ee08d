#pragma once
// The program's one XML reader: a pull reader over a document held in memory, or over one that
// arrives in pieces (a reply body read from the network). It hands out the raw text of the markup,
// event by event; nothing is expanded behind the caller's back:
//
// - entity references (&amp;, &name;) and character references (&#65;, &#x41;) in text are
//   events of their own, never replaced; attribute values are given raw, as written;
// - the XML declaration, processing instructions, comments and the document type declaration
//   are reported, never acted on (no DTD is read, no entity defined, nothing fetched);
// - an end tag that does not close the element open last, text outside the root element other
//   than white space, a second root and broken markup are refused with an error;
// - the depth of elements, the number of attributes of a tag and the length of names are
//   bounded, so no document can make the reader use more than a small, fixed amount of memory
//   besides the document itself.
//
// Every view in an event points into the document, which must outlive the reader; the
// attributes of an event are valid until the next call of `next` or `advance`. A reader fed in
// pieces reads each piece where it lies and copies only what it has not handed out when it runs
// out (at most one event cut short), so a piece must stay as it is until the reader answers
// NeedMore, and the views of the events read from it stay valid until the next `feed`; it
// answers NeedMore where the next event is not complete in what has arrived, and a run of text
// inside the root element may then come as several Text events.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/xml/scan.h"

namespace tw::xml {

enum class EventKind : std::uint8_t {
  StartTag,     // <name attr="v">
  EmptyTag,     // <name attr="v"/>: no end tag follows
  EndTag,       // </name>
  Text,         // character data between markup, references excluded
  EntityRef,    // &name;  (`name` without & and ;)
  CharRef,      // &#65; or &#x41;  (`text` the digits as written, "65" or "x41")
  CData,        // <![CDATA[...]]>  (`text` the contents)
  Comment,      // <!--...-->  (`text` the contents)
  Declaration,  // <?xml ...?> at the very start (`text` what follows "xml")
  Pi,           // <?target ...?>  (`name` the target, `text` the rest)
  Doctype,      // <!DOCTYPE ...>  (`text` everything between "<!DOCTYPE" and the closing '>')
  End,          // the end of the document, after the root element closed
  NeedMore,     // a fed reader: the next event needs more of the document (`feed` or `finish`)
};

struct Attribute {
  std::string_view name;
  std::string_view value;  // raw, between the quotes
};

struct Event {
  EventKind kind = EventKind::End;
  std::string_view name;
  std::string_view text;
  std::span<const Attribute> attributes;  // of a StartTag or EmptyTag
  std::size_t offset = 0;                 // where the event starts in the document
};

struct Limits {
  std::size_t max_depth = 256;
  std::size_t max_attributes = 512;
  std::size_t max_name_bytes = 1024;
  // A run of white space of at most this many bytes directly between two tags is passed over
  // rather than reported as Text, for a caller to whom such runs mean nothing (0: every run is
  // reported).
  std::size_t skip_blank_between_tags = 0;
};

// "XML error at byte N"; the error's kind says what is wrong there (for logs and tests).
inline constexpr std::string_view kXmlErrorText = "XML 格式錯誤(第 {} 位元組)";

class Reader {
 public:
  // A reader of a whole document.
  explicit Reader(std::string_view document, Limits limits = {});
  // A reader of a document handed over piece by piece with `feed`, its end marked by `finish`.
  static Reader fed(Limits limits = {});

  // The next piece of a fed document.
  void feed(std::string_view piece);
  // The fed document is complete: what it lacks now is an error.
  void finish();

  // The next event; after End, End again. An error stays: every later call answers it too.
  Result<Event> next();

  // The same without a copy of the event, for callers that read many: true with the event in
  // `event()` (valid as the views in it are), false with the error in `error()`.
  bool advance();
  const Event& event() const { return event_; }
  const Error& error() const { return failed_; }
  // Where in the document the error stands (the byte its text names).
  std::size_t error_offset() const { return failed_at_; }

  // Elements open now (a StartTag counts from its event until its EndTag).
  std::size_t depth() const { return open_size_; }

 private:
  bool quick();
  bool advance_step();
  bool advance_held();
  bool step();
  bool markup();
  // Comments, CDATA sections, the document type and processing instructions: markup other
  // than tags.
  bool declaration();
  bool tag();
  bool end_tag();
  bool reference();
  // Moves `at` past the name there; false when there is none, it is too long or a fed document
  // may not have all of it yet (`name_fault` then says which).
  bool scan_name(std::size_t& at) const;
  bool name_fault(std::size_t start, std::size_t at);
  // The failures and the event made: each answers what the reading step answers.
  bool error_at(std::size_t at, std::string_view what);
  bool more();
  bool emit(EventKind kind, std::string_view name, std::string_view text, std::size_t offset);
  // More of a fed document may complete what ends at `at`.
  bool starved(std::size_t at) const { return fed_ && !final_ && at >= doc_.size(); }
  // A fed reader: the bytes not handed out yet, saved at the front of `held_` where they outlive
  // the piece they came from; the reading goes on there.
  void keep();
  bool need_more();
  // The next bytes of the piece after what `held_` holds, more each time.
  void grow();
  void open_push(std::string_view name);
  std::string_view open_top() const;
  void open_pop();

  std::string_view doc_;
  Limits limits_;
  std::size_t at_ = 0;
  std::size_t base_ = 0;  // where doc_ starts in the whole document
  bool fed_ = false;
  bool final_ = false;
  bool after_tag_ = false;  // the last event was a start, empty or end tag
  bool starving_ = false;   // the step under way ran into the end of what has arrived
  // A fed reader's event cut short is read again from its start only once at least this much
  // of it has arrived: twice what the last try saw, so an event arriving in many small pieces
  // (a long comment, a long attribute) is scanned a few times over, not once per piece.
  std::size_t retry_at_ = 0;
  bool broken_ = false;  // failed_ is set
  Event event_;
  // A fed reader reads in the piece itself (`piece_`) or, when an event was cut short by the end
  // of the last piece, in `held_`: that event's start and then the head of the new piece, until
  // the reading has passed `boundary_` (the end of what was kept) and goes on in the piece.
  bool in_held_ = false;
  std::string_view piece_;
  std::size_t taken_ = 0;  // bytes of piece_ appended to held_
  std::size_t boundary_ = 0;
  std::string held_;
  std::string spare_;  // held_ of the last piece, whose events may still be in use
  std::vector<Attribute> attributes_;
  // The open elements by their names: each is read where its start tag lies in the document
  // and, in a fed document, copied into `open_names_` only when the piece it lies in is about
  // to go (most elements of a long document open and close inside one piece). The copies lie
  // one after the other in the order of the elements, which close in the opposite order.
  struct OpenName {
    const char* data;
    std::uint32_t size;
    bool kept;  // the name is in open_names_, at `at`
    std::uint32_t at;
  };
  std::vector<OpenName> open_;  // room for the open elements, the first `open_size_` of it
  std::size_t open_size_ = 0;
  std::string open_names_;
  // The names of elements opened in the piece being read are copied before it goes.
  void keep_open_names();
  bool root_seen_ = false;
  bool root_closed_ = false;
  Error failed_;
  std::size_t failed_at_ = 0;
};

// The part of a qualified name after its prefix ("svg:rect" gives "rect").
std::string_view local_name(std::string_view qualified);
// The prefix of a qualified name, empty without one.
std::string_view name_prefix(std::string_view qualified);

// The steps every event goes through, defined here so that a caller's loop over the events
// takes them in.

[[gnu::always_inline]] inline bool Reader::emit(EventKind kind, std::string_view name,
                                                std::string_view text, std::size_t offset) {
  event_.kind = kind;
  event_.name = name;
  event_.text = text;
  event_.attributes = {};
  event_.offset = base_ + offset;
  return true;
}

[[gnu::always_inline]] inline void Reader::open_push(std::string_view name) {
  if (open_size_ == open_.size()) open_.resize(std::max<std::size_t>(16, open_.size() * 2));
  open_[open_size_++] = {name.data(), std::uint32_t(name.size()), false, 0};
}

[[gnu::always_inline]] inline std::string_view Reader::open_top() const {
  const OpenName& top = open_[open_size_ - 1];
  return std::string_view(top.kept ? open_names_.data() + top.at : top.data, top.size);
}

[[gnu::always_inline]] inline void Reader::open_pop() {
  if (open_[open_size_ - 1].kept) open_names_.resize(open_[open_size_ - 1].at);
  --open_size_;
}

// The common events, read with as little as they need: a tag without attributes that ends
// right after its name (an end tag closing the element open last), the white space between two
// tags passed over, and text inside the root element. Anything else, or anything cut short by
// the end of what has arrived, is left as it is (false) to the general reading, which answers
// for it.
[[gnu::always_inline]] inline bool Reader::quick() {
  const char* p = doc_.data();
  const std::size_t size = doc_.size();
  std::size_t at = at_;
  if (at >= size) return false;
  const char first = p[at];
  if (first != '<' && after_tag_ && scan::is_space(first) && limits_.skip_blank_between_tags != 0) {
    // Mostly a line break alone.
    if (at + 2 < size && p[at + 1] == '<' && p[at + 2] != '!' && p[at + 2] != '?') {
      ++at;
    } else {
      const std::size_t most = std::min(size, at + limits_.skip_blank_between_tags);
      std::size_t end = at + 1;
      while (end < most && scan::is_space(p[end])) ++end;
      if (end + 1 < size && p[end] == '<' && p[end + 1] != '!' && p[end + 1] != '?') at = end;
    }
  }
  if (p[at] == '<') {
    if (at + 1 >= size) return false;
    const char second = p[at + 1];
    if (second == '/') {
      if (open_size_ == 0) return false;
      const OpenName& top = open_[open_size_ - 1];
      const std::size_t n = top.size;
      const std::size_t close = at + 2 + n;
      if (close >= size || p[close] != '>' ||
          !scan::same_name(std::string_view(p + at + 2, n),
                           std::string_view(top.kept ? open_names_.data() + top.at : top.data, n)))
        return false;
      open_pop();
      if (open_size_ == 0) root_closed_ = true;
      at_ = close + 1;
      after_tag_ = true;
      return emit(EventKind::EndTag, std::string_view(p + at + 2, n), {}, at);
    }
    if (root_closed_ || !scan::name_start(second)) return false;
    const std::size_t end = scan::name_end(p, at + 2, size);
    const std::size_t n = end - at - 1;
    if (n > limits_.max_name_bytes || end + 1 >= size) return false;
    const std::string_view name(p + at + 1, n);
    EventKind kind;
    if (p[end] == '>' && open_size_ < limits_.max_depth) {
      open_push(name);
      kind = EventKind::StartTag;
      at_ = end + 1;
    } else if (p[end] == '/' && p[end + 1] == '>') {
      if (open_size_ == 0) root_closed_ = true;
      kind = EventKind::EmptyTag;
      at_ = end + 2;
    } else {
      return false;
    }
    root_seen_ = true;
    after_tag_ = true;
    return emit(kind, name, {}, at);
  }
  if (p[at] == '&' || open_size_ == 0) return false;
  const std::size_t end = scan::markup_or_reference(p, at + 1, size);
  at_ = end;
  after_tag_ = false;
  return emit(EventKind::Text, {}, std::string_view(p + at, end - at), at);
}

// Each event is made in place, in the reader, and only a flag is passed back through the
// calls that read it: most of a large document's time goes into handing events on.
[[gnu::always_inline]] inline bool Reader::advance() {
  // Only a fed reader reads in `held_` or waits for more before it tries again.
  if (broken_ | in_held_ | (retry_at_ != 0)) return broken_ ? false : advance_held();
  if (quick()) return true;
  return advance_step();
}

}  // namespace tw::xml
