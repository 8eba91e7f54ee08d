#include "core/xml/xml.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "base/utf8.h"

namespace tw::xml {

using namespace scan;

// The few steps every event goes through are made part of their callers: a large document is
// millions of events, and a call each costs more than the step itself.
#define TW_XML_HOT [[gnu::always_inline]] inline

Reader::Reader(std::string_view document, Limits limits) : doc_(document), limits_(limits) {}

Reader Reader::fed(Limits limits) {
  Reader reader({}, limits);
  reader.fed_ = true;
  reader.in_held_ = true;
  return reader;
}

void Reader::keep() {
  keep_open_names();
  if (!in_held_) {
    // The piece: what is left of it is copied; `held_` may hold events of this piece (those read
    // before the reading moved into the piece), so it is kept aside rather than written over.
    spare_.assign(doc_.data() + at_, doc_.size() - at_);
    held_.swap(spare_);
  } else {
    if (taken_ < piece_.size()) held_.append(piece_.data() + taken_, piece_.size() - taken_);
    // Nothing handed out from `held_` yet: its bytes are all still to be read, and stay.
    if (at_ != 0) {
      spare_.assign(held_, at_);
      held_.swap(spare_);
    }
  }
  base_ += at_;
  at_ = 0;
  in_held_ = true;
  piece_ = {};
  taken_ = 0;
  boundary_ = held_.size();
  doc_ = held_;
}

void Reader::grow() {
  // Twice as much each time: an event that needs much of the piece is scanned a few times over.
  const std::size_t n = std::min(piece_.size() - taken_, std::max<std::size_t>(held_.size(), 256));
  held_.append(piece_.data() + taken_, n);
  taken_ += n;
  doc_ = held_;
}

void Reader::feed(std::string_view piece) {
  if (!fed_ || final_) return;
  keep();
  if (held_.empty()) {
    in_held_ = false;
    doc_ = piece;
    return;
  }
  // The whole piece fits behind what was kept without moving it: the events read there stay
  // where they are while more of the piece is added.
  held_.reserve(held_.size() + piece.size());
  piece_ = piece;
  boundary_ = held_.size();
  grow();
}

void Reader::finish() {
  if (fed_ && !final_) keep();
  final_ = true;
}

bool Reader::more() {
  starving_ = true;
  return false;
}

bool Reader::need_more() {
  keep();
  return emit(EventKind::NeedMore, {}, {}, 0);
}

bool Reader::error_at(std::size_t at, std::string_view what) {
  failed_ = Error(fmt::format(fmt::runtime(kXmlErrorText), base_ + at), std::string(what));
  failed_at_ = base_ + at;
  broken_ = true;
  return false;
}

void Reader::keep_open_names() {
  // The names not kept yet are those of the elements opened last, above every kept one.
  std::size_t first = open_size_;
  while (first > 0 && !open_[first - 1].kept) --first;
  for (std::size_t i = first; i < open_size_; ++i) {
    OpenName& name = open_[i];
    name.at = std::uint32_t(open_names_.size());
    open_names_.append(name.data, name.size);
    name.kept = true;
  }
}

TW_XML_HOT bool Reader::scan_name(std::size_t& at) const {
  const std::size_t start = at;
  const char* p = doc_.data();
  const std::size_t size = doc_.size();
  if (at >= size || !name_start(p[at])) return false;
  at = name_end(p, at + 1, size);
  return at - start <= limits_.max_name_bytes && !starved(at);
}

bool Reader::name_fault(std::size_t start, std::size_t at) {
  if (at - start > limits_.max_name_bytes) return error_at(start, "name too long");
  if (starved(at)) return more();
  return error_at(at, "name expected");
}

Result<Event> Reader::next() {
  if (!advance()) return fail(failed_);
  return event_;
}

bool Reader::advance_step() {
  if (!fed_) return step();
  // Reading in the piece itself with no event cut short before.
  const std::size_t start = at_;
  const bool after_tag = after_tag_;
  if (step()) return true;
  if (!starving_) return false;
  starving_ = false;
  at_ = start;
  after_tag_ = after_tag;
  retry_at_ = 2 * (doc_.size() - start);
  return need_more();
}

bool Reader::advance_held() {
  // `held_` may have moved with the reader.
  if (in_held_) doc_ = held_;
  for (;;) {
    const std::size_t start = at_;
    if (retry_at_ != 0 && !final_ && doc_.size() - start + (piece_.size() - taken_) < retry_at_)
      return need_more();
    const bool after_tag = after_tag_;
    if (step()) {
      retry_at_ = 0;
      // Past what was kept: the reading goes on in the piece itself.
      if (in_held_ && at_ >= boundary_ && !piece_.empty()) {
        base_ += boundary_;
        at_ -= boundary_;
        doc_ = piece_;
        in_held_ = false;
        piece_ = {};
        taken_ = 0;
      }
      return true;
    }
    if (!starving_) return false;
    starving_ = false;
    at_ = start;
    after_tag_ = after_tag;
    if (in_held_ && taken_ < piece_.size()) {
      grow();
      continue;
    }
    retry_at_ = 2 * (doc_.size() - start);
    return need_more();
  }
}

bool Reader::step() {
  const bool after_tag = after_tag_;
  after_tag_ = false;
  if (at_ >= doc_.size()) {
    if (starved(at_)) return more();
    if (open_size_ != 0) return error_at(at_, "element not closed");
    if (!root_seen_) return error_at(at_, "no root element");
    return emit(EventKind::End, {}, {}, at_);
  }
  if (doc_[at_] == '<') return markup();
  // White space alone between two tags, where the caller asked for it not to be reported: most
  // runs between tags are a line break and a little indentation, passed over here before any
  // text is looked for.
  if (after_tag && limits_.skip_blank_between_tags != 0) {
    const char* p = doc_.data();
    const std::size_t size = doc_.size();
    const std::size_t most = std::min(size, at_ + limits_.skip_blank_between_tags);
    std::size_t end = at_ + 1;
    if (is_space(p[at_])) {
      while (end < most && is_space(p[end])) ++end;
      if (end + 1 < size && p[end] == '<' && p[end + 1] != '!' && p[end + 1] != '?') {
        at_ = end;
        return markup();
      }
    }
  }
  if (doc_[at_] == '&') {
    if (open_size_ == 0) return error_at(at_, "text outside the root element");
    return reference();
  }
  // Text runs to the next markup or reference (in a fed document, or to the end of what came).
  const std::size_t start = at_;
  const char* p = doc_.data();
  const std::size_t size = doc_.size();
  const std::size_t end = markup_or_reference(p, start + 1, size);
  // Outside the root a run is white space or an error at its first byte: it is judged whole.
  if (open_size_ == 0 && starved(end)) return more();
  at_ = end;
  const std::string_view text = doc_.substr(start, end - start);
  if (open_size_ == 0) {
    for (char c : text)
      if (!is_space(c)) return error_at(start, "text outside the root element");
  }
  return emit(EventKind::Text, {}, text, start);
}

bool Reader::reference() {
  const std::size_t start = at_;
  const std::size_t semi = doc_.find(';', at_);
  if (semi == std::string_view::npos || semi - start > limits_.max_name_bytes + 2) {
    if (semi == std::string_view::npos && starved(doc_.size()) &&
        doc_.size() - start <= limits_.max_name_bytes + 2)
      return more();
    return error_at(start, "reference not closed");
  }
  const std::string_view body = doc_.substr(start + 1, semi - start - 1);
  if (body.starts_with('#')) {
    std::string_view digits = body.substr(1);
    const bool hex = digits.starts_with('x');
    if (hex) digits.remove_prefix(1);
    if (digits.empty()) return error_at(start, "bad character reference");
    for (char c : digits) {
      const bool ok =
          (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
      if (!ok) return error_at(start, "bad character reference");
    }
    at_ = semi + 1;
    return emit(EventKind::CharRef, {}, body.substr(1), start);
  }
  std::size_t at = start + 1;
  if (!scan_name(at)) return name_fault(start + 1, at);
  if (at != semi) return error_at(start, "bad entity reference");
  at_ = semi + 1;
  return emit(EventKind::EntityRef, doc_.substr(start + 1, at - start - 1), {}, start);
}

TW_XML_HOT bool Reader::markup() {
  const std::size_t start = at_;
  // Tags first: they are nearly all of the markup.
  if (starved(start + 1)) return more();
  const char second = start + 1 < doc_.size() ? doc_[start + 1] : '\0';
  if (second == '/') return end_tag();
  if (second != '!' && second != '?') return tag();
  return declaration();
}

bool Reader::declaration() {
  const std::size_t start = at_;
  const std::string_view rest = doc_.substr(at_);
  // What has arrived may be the start of one of the openings below.
  const auto cut = [&](std::string_view opening) {
    return starved(doc_.size()) && rest.size() < opening.size() && opening.starts_with(rest);
  };
  if (cut("<!--") || cut("<![CDATA[") || cut("<!DOCTYPE")) return more();
  auto until = [&](std::string_view open, std::string_view close, EventKind kind) {
    const std::size_t end = doc_.find(close, start + open.size());
    if (end == std::string_view::npos) {
      if (starved(doc_.size())) return more();
      return error_at(start, "markup not closed");
    }
    at_ = end + close.size();
    return emit(kind, {}, doc_.substr(start + open.size(), end - start - open.size()), start);
  };
  if (rest.starts_with("<!--")) return until("<!--", "-->", EventKind::Comment);
  if (rest.starts_with("<![CDATA[")) {
    if (open_size_ == 0) return error_at(start, "CDATA outside the root element");
    return until("<![CDATA[", "]]>", EventKind::CData);
  }
  if (rest.starts_with("<!DOCTYPE")) {
    if (root_seen_) return error_at(start, "DOCTYPE after the root element");
    // The internal subset may hold '>' inside brackets and quotes: it is skipped, not read.
    char quote = 0;
    int brackets = 0;
    for (std::size_t at = start + 9; at < doc_.size(); ++at) {
      const char c = doc_[at];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '[') {
        ++brackets;
      } else if (c == ']') {
        --brackets;
      } else if (c == '>' && brackets <= 0) {
        at_ = at + 1;
        return emit(EventKind::Doctype, {}, doc_.substr(start + 9, at - start - 9), start);
      }
    }
    if (starved(doc_.size())) return more();
    return error_at(start, "DOCTYPE not closed");
  }
  if (rest.starts_with("<?")) {
    std::size_t at = start + 2;
    if (!scan_name(at)) return name_fault(start + 2, at);
    const std::string_view target = doc_.substr(start + 2, at - start - 2);
    const std::size_t end = doc_.find("?>", at);
    if (end == std::string_view::npos) {
      if (starved(doc_.size())) return more();
      return error_at(start, "processing instruction not closed");
    }
    at_ = end + 2;
    const std::string_view body = doc_.substr(at, end - at);
    if (target == "xml") {
      if (base_ + start != 0) return error_at(start, "XML declaration not at the start");
      return emit(EventKind::Declaration, target, body, start);
    }
    return emit(EventKind::Pi, target, body, start);
  }
  return error_at(start, "unsupported declaration");
}

bool Reader::tag() {
  const std::size_t start = at_;
  if (root_closed_) return error_at(start, "second root element");
  std::size_t at = start + 1;
  if (!scan_name(at)) return name_fault(start + 1, at);
  const char* p = doc_.data();
  const std::size_t size = doc_.size();
  const std::string_view name(p + start + 1, at - start - 1);
  EventKind kind = EventKind::StartTag;
  // Most tags have no attributes and end right after their name.
  bool plain = false;
  if (at < size && p[at] == '>') {
    ++at;
    plain = true;
  } else if (at + 1 < size && p[at] == '/' && p[at + 1] == '>') {
    kind = EventKind::EmptyTag;
    at += 2;
    plain = true;
  } else {
    attributes_.clear();
  }
  while (!plain) {
    const std::size_t before = at;
    while (at < size && is_space(p[at])) ++at;
    if (at >= size) {
      if (starved(at)) return more();
      return error_at(start, "tag not closed");
    }
    if (p[at] == '>') {
      ++at;
      break;
    }
    if (p[at] == '/') {
      if (starved(at + 1)) return more();
      if (at + 1 >= size || p[at + 1] != '>') return error_at(at, "bad tag");
      kind = EventKind::EmptyTag;
      at += 2;
      break;
    }
    if (at == before) return error_at(at, "space expected between attributes");
    if (attributes_.size() == limits_.max_attributes) return error_at(at, "too many attributes");
    const std::size_t name_start_at = at;
    if (!scan_name(at)) return name_fault(name_start_at, at);
    const std::string_view attribute = doc_.substr(name_start_at, at - name_start_at);
    while (at < size && is_space(p[at])) ++at;
    if (starved(at)) return more();
    if (at >= size || p[at] != '=') return error_at(at, "attribute without =");
    ++at;
    while (at < size && is_space(p[at])) ++at;
    if (starved(at)) return more();
    if (at >= size || (p[at] != '"' && p[at] != '\''))
      return error_at(at, "attribute value without quotes");
    const char quote = p[at];
    const char* close = static_cast<const char*>(std::memchr(p + at + 1, quote, size - at - 1));
    if (!close) {
      if (starved(size)) return more();
      return error_at(at, "attribute value not closed");
    }
    const std::size_t end = std::size_t(close - p);
    const std::string_view value = doc_.substr(at + 1, end - at - 1);
    if (std::memchr(value.data(), '<', value.size()))
      return error_at(at, "< in an attribute value");
    for (const Attribute& a : attributes_)
      if (a.name == attribute) return error_at(at, "attribute repeated");
    attributes_.push_back({attribute, value});
    at = end + 1;
  }
  if (kind == EventKind::StartTag) {
    if (open_size_ == limits_.max_depth) return error_at(start, "elements nested too deeply");
    open_push(name);
  } else if (open_size_ == 0) {
    root_closed_ = true;
  }
  at_ = at;
  root_seen_ = true;
  after_tag_ = true;
  emit(kind, name, {}, start);
  if (!plain) event_.attributes = attributes_;
  return true;
}

bool Reader::end_tag() {
  const std::size_t start = at_;
  const char* p = doc_.data();
  const std::size_t size = doc_.size();
  std::size_t at = start + 2;
  std::string_view name;
  // Nearly always the end tag names the element open last: it is matched against that name
  // directly, and only another name is read on its own.
  const std::string_view top = open_size_ == 0 ? std::string_view() : open_top();
  const bool matched = !top.empty() && at + top.size() < size &&
                       same_name(std::string_view(p + at, top.size()), top) &&
                       !name_char(p[at + top.size()]);
  if (matched) {
    name = std::string_view(p + at, top.size());
    at += top.size();
  } else {
    if (!scan_name(at)) return name_fault(start + 2, at);
    name = std::string_view(p + start + 2, at - start - 2);
  }
  if (at < size && p[at] != '>')
    while (at < size && is_space(p[at])) ++at;
  if (starved(at)) return more();
  if (at >= size || p[at] != '>') return error_at(start, "bad end tag");
  if (!matched && (open_size_ == 0 || !same_name(open_top(), name)))
    return error_at(start, "end tag does not match");
  open_pop();
  if (open_size_ == 0) root_closed_ = true;
  at_ = at + 1;
  after_tag_ = true;
  return emit(EventKind::EndTag, name, {}, start);
}

std::string_view local_name(std::string_view qualified) {
  const std::size_t colon = qualified.rfind(':');
  return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

std::string_view name_prefix(std::string_view qualified) {
  const std::size_t colon = qualified.rfind(':');
  return colon == std::string_view::npos ? std::string_view() : qualified.substr(0, colon);
}

#undef TW_XML_HOT

}  // namespace tw::xml
