/*
 * Turns OCR requests and replies into JSON text and back. The writers append straight to a string
 * in a fixed field order, with no document tree in between. The readers first parse and limit the
 * whole text in `parse_document`, then pick the variant by its tag and fill its struct through a
 * table of `Field` entries handed to `read_record`. Those entries hold references to the struct
 * being filled, so each table lives beside its struct in one function. Failures travel up as
 * messages that gain the name of the enclosing record or field on the way.
 */
#include "core/ocr/protocol/protocol.h"

#include <fmt/format.h>

#include <cmath>
#include <functional>
#include <span>

#include "base/json.h"
#include "base/utf8.h"

namespace tw::ocr {

namespace {

// --- writing -----------------------------------------------------------------------------------

void put_key(std::string& out, std::string_view key) {
  // Keys go through the same string writer as values. Commas are left to the callers, here and in
  // the other `put_` helpers that write a member.
  append_json_string(out, key);
  out += ':';
}

void put_string(std::string& out, std::string_view key, std::string_view value) {
  put_key(out, key);
  append_json_string(out, value);
}

void put_bool(std::string& out, std::string_view key, bool value) {
  put_key(out, key);
  out += value ? "true" : "false";
}

// The shortest text that reads back to the same value, with ".0" on whole numbers so a float
// stays a float; not finite as null.
template <class F>
void put_float(std::string& out, std::string_view key, F value) {
  put_key(out, key);
  // JSON has no form for NaN or infinity. `float_into` reads the null back as NaN, so an infinity
  // does not survive the round trip as itself.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // The template keeps the value's own type, since the shortest text differs by type: the float
  // 0.1f gives "0.1", while the same value widened to double would need many more digits.
  std::string text = fmt::format("{}", value);
  // 12 becomes "12" and then "12.0". 1.5 has its point and 1e+20 its exponent, so both stay as
  // they are.
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
  out += text;
}

// Writes four members without braces, to be placed inside an object that the caller has opened.
void put_box(std::string& out, float x, float y, float width, float height) {
  put_float(out, "x", x);
  out += ',';
  put_float(out, "y", y);
  out += ',';
  put_float(out, "width", width);
  out += ',';
  put_float(out, "height", height);
}

void put_line(std::string& out, const OcrLine& line) {
  out += '{';
  put_string(out, "text", line.text);
  out += ',';
  put_box(out, line.x, line.y, line.width, line.height);
  // The key is left out for a line without words. `line_from` marks it optional, so the vector
  // comes back empty.
  if (!line.words.empty()) {
    out += ',';
    put_key(out, "words");
    out += '[';
    for (std::size_t i = 0; i < line.words.size(); ++i) {
      const OcrWord& w = line.words[i];
      if (i) out += ',';
      out += '{';
      put_string(out, "text", w.text);
      out += ',';
      put_box(out, w.x, w.y, w.width, w.height);
      out += '}';
    }
    out += ']';
  }
  out += '}';
}

// The kind decides which members follow. `cue_from` accepts only "text" and "bitmap" and wants
// exactly these members for each, so a new kind has to be added on both sides.
void put_cue(std::string& out, const SubtitleCue& cue) {
  out += '{';
  put_float(out, "start", cue.start);
  out += ',';
  put_float(out, "end", cue.end);
  out += ',';
  put_string(out, "kind", cue.kind);
  out += ',';
  if (cue.kind == "bitmap") {
    put_string(out, "png", cue.png);
    out += ',';
    // The position is written member by member because a cue holds doubles, which `put_box` would
    // narrow to float.
    put_float(out, "x", cue.x);
    out += ',';
    put_float(out, "y", cue.y);
    out += ',';
    put_float(out, "width", cue.width);
    out += ',';
    put_float(out, "height", cue.height);
  } else {
    put_string(out, "text", cue.text);
  }
  out += '}';
}

// --- reading -----------------------------------------------------------------------------------

// One field of a record: its key, whether it must be there, and how its value is read.
struct Field {
  std::string_view key;
  bool required;
  // Usually captures a reference to the member it fills, so it must not be called after that
  // struct is gone.
  std::function<Result<void>(const json&)> read;
};

// Reads a record in either of its two forms: an object matched by key, or an array matched by
// position. The order of `fields` is therefore part of the format: it must follow the writer's
// order, with optional fields last. On failure, fields already read keep their new values, and the
// callers drop the half-filled struct.
Result<void> read_record(const json& value, std::span<const Field> fields, std::string_view what) {
  if (value.is_object()) {
    std::vector<bool> seen(fields.size(), false);
    // A key that matches no entry falls through the inner loop and is ignored with its value. A
    // repeated key cannot arrive here, since `parse_document` refuses it.
    for (const auto& [key, member] : value.items()) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].key != key) continue;
        // Each level puts its own name in front, so a bad number deep inside reads as: a line
        // "words": a word "x": not a number.
        if (auto r = fields[i].read(member); !r)
          return fail(fmt::format("{} \"{}\": {}", what, key, r.error().message));
        seen[i] = true;
      }
    }
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (fields[i].required && !seen[i])
        return fail(fmt::format("{} lacks \"{}\"", what, fields[i].key));
    return {};
  }
  if (value.is_array()) {
    // Extra values in an array have no key by which to tell what they are, so they are refused,
    // where an unknown key in an object is skipped.
    if (value.size() > fields.size())
      return fail(
          fmt::format("{} has {} values, at most {} fit", what, value.size(), fields.size()));
    for (std::size_t i = 0; i < fields.size(); ++i) {
      // An optional field beyond the end keeps its default. For a page, ["QQ==","en"] sets the
      // picture and language and leaves the other three alone, while ["QQ=="] fails for lack of
      // "language".
      if (i >= value.size()) {
        if (fields[i].required) return fail(fmt::format("{} lacks \"{}\"", what, fields[i].key));
        continue;
      }
      if (auto r = fields[i].read(value[i]); !r)
        return fail(fmt::format("{} \"{}\": {}", what, fields[i].key, r.error().message));
    }
    return {};
  }
  return fail(fmt::format("{} is neither an object nor an array", what));
}

std::function<Result<void>(const json&)> text_into(std::string& out) {
  // The returned reader keeps a reference, so `out` must outlive it. The same holds for the
  // readers made by the functions below.
  return [&out](const json& v) -> Result<void> {
    if (!v.is_string()) return fail("not a string");
    out = v.get_ref<const std::string&>();
    return {};
  };
}

std::function<Result<void>(const json&)> bool_into(bool& out) {
  return [&out](const json& v) -> Result<void> {
    if (!v.is_boolean()) return fail("not a boolean");
    out = v.get<bool>();
    return {};
  };
}

// A number; null stands for a value that was not finite.
template <class F>
std::function<Result<void>(const json&)> float_into(F& out) {
  return [&out](const json& v) -> Result<void> {
    if (v.is_null()) {
      out = std::numeric_limits<F>::quiet_NaN();
      return {};
    }
    if (!v.is_number()) return fail("not a number");
    // Whole numbers are accepted as well as fractions. Each goes through double and is then
    // narrowed when F is float.
    out = static_cast<F>(v.get<double>());
    return {};
  };
}

template <class T>
std::function<Result<void>(const json&)> list_into(std::vector<T>& out,
                                                   std::function<Result<T>(const json&)> one) {
  // `one` is captured by copy because the parameter is gone by the time the reader runs; `out`
  // belongs to the caller and is captured by reference.
  return [&out, one](const json& v) -> Result<void> {
    if (!v.is_array()) return fail("not an array");
    out.clear();
    out.reserve(v.size());
    // The first item that fails ends the reading and leaves the earlier ones in `out`.
    for (const json& item : v) out.push_back(TW_TRY(one(item)));
    return {};
  };
}

// An externally tagged value with data: an object of one key. Answers the key and its value.
Result<std::pair<std::string, const json*>> tagged(const json& value, std::string_view what) {
  // Exactly one key is required, so an object with both "Ok" and "Err" is refused instead of one
  // being chosen.
  if (!value.is_object() || value.size() != 1)
    return fail(fmt::format("{} is not an object of one key", what));
  const auto it = value.begin();
  // The pointer leads into `value` and is good only while that document lives. The callers keep
  // the document in a local variable until they have copied out what they need.
  return std::pair<std::string, const json*>{it.key(), &*it};
}

Result<json> parse_document(std::string_view bytes, std::string_view what) {
  // The reader would pass over a byte-order mark, which is no part of a JSON text.
  if (bytes.starts_with("\xEF\xBB\xBF"))
    return fail(fmt::format("{} is not JSON: it begins with a byte-order mark", what));
  JsonReadOptions options;
  // With this, `read_record` may take each key as occurring once. Otherwise, which of two values
  // counts would depend on the parser.
  options.refuse_duplicate_keys = true;
  auto doc = parse_json(bytes, options);
  if (!doc) {
    if (doc.error().kind == kJsonLimitKind)
      return fail(fmt::format("{} nests deeper than {} or holds a number out of range", what,
                              kOcrNestingLimit));
    return fail(fmt::format("{} is not JSON: {}", what, doc.error().message));
  }
  // The limit is checked on the parsed value too: a depth of exactly kOcrNestingLimit passes and
  // one more fails.
  if (json_depth(*doc) > kOcrNestingLimit)
    return fail(fmt::format("{} nests deeper than {}", what, kOcrNestingLimit));
  return doc;
}

Result<OcrRequest> request_from(const json& doc) {
  // A variant without data arrives as its bare name, and "Capabilities" is the only such request.
  // Any other bare string is refused here, even the name of a variant that carries data.
  if (doc.is_string()) {
    if (doc.get_ref<const std::string&>() == kOcrRequestNames[0]) return CapabilitiesRequest{};
    return fail("a bare string other than \"Capabilities\"");
  }
  auto [name, value] = TW_TRY(tagged(doc, "the request"));
  // The indexes into kOcrRequestNames here and below follow the order of that array, so reordering
  // it would make a name select the wrong struct.
  if (name == kOcrRequestNames[0]) {
    if (!value->is_null()) return fail("\"Capabilities\" carries data");
    return CapabilitiesRequest{};
  }
  if (name == kOcrRequestNames[1]) {
    SubtitleTrackRequest r;
    const Field fields[] = {{"path", true, text_into(r.path)},
                            {"track", true, text_into(r.track)},
                            {"language", true, text_into(r.language)}};
    TW_TRY(read_record(*value, fields, "SubtitleTrack"));
    return r;
  }
  if (name == kOcrRequestNames[2]) {
    SubtitleFileRequest r;
    const Field fields[] = {{"path", true, text_into(r.path)},
                            {"language", true, text_into(r.language)}};
    TW_TRY(read_record(*value, fields, "SubtitleFile"));
    return r;
  }
  if (name == kOcrRequestNames[3]) {
    PageRequest r;
    // The three optional fields stand last so that the array form can leave them out from the end.
    const Field fields[] = {{"jpeg", true, text_into(r.jpeg)},
                            {"language", true, text_into(r.language)},
                            {"include_words", false, bool_into(r.include_words)},
                            {"layout", false, text_into(r.layout)},
                            {"no_red", false, bool_into(r.no_red)}};
    TW_TRY(read_record(*value, fields, "Page"));
    return r;
  }
  return fail(fmt::format("unknown kind \"{}\"", name));
}

Result<OcrWord> word_from(const json& v) {
  OcrWord w;
  const Field fields[] = {{"text", true, text_into(w.text)},
                          {"x", true, float_into(w.x)},
                          {"y", true, float_into(w.y)},
                          {"width", true, float_into(w.width)},
                          {"height", true, float_into(w.height)}};
  TW_TRY(read_record(v, fields, "a word"));
  return w;
}

Result<OcrLine> line_from(const json& v) {
  OcrLine l;
  const Field fields[] = {{"text", true, text_into(l.text)},
                          {"x", true, float_into(l.x)},
                          {"y", true, float_into(l.y)},
                          {"width", true, float_into(l.width)},
                          {"height", true, float_into(l.height)},
                          {"words", false, list_into<OcrWord>(l.words, word_from)}};
  TW_TRY(read_record(v, fields, "a line"));
  return l;
}

Result<OcrLanguage> language_from(const json& v) {
  OcrLanguage l;
  const Field fields[] = {{"tag", true, text_into(l.tag)}, {"name", true, text_into(l.name)}};
  TW_TRY(read_record(v, fields, "a language"));
  return l;
}

Result<SubtitleCue> cue_from(const json& v) {
  // A cue's body depends on its kind, so only the keyed form reads.
  if (!v.is_object()) return fail("a cue is not an object");
  SubtitleCue c;
  // The first pass reads only what both kinds share, to learn the kind. The members it does not
  // list count as unknown keys and are skipped.
  const Field head[] = {{"start", true, float_into(c.start)},
                        {"end", true, float_into(c.end)},
                        {"kind", true, text_into(c.kind)}};
  TW_TRY(read_record(v, head, "a cue"));
  // `float_into` turns null into NaN without an error, so the times need a check of their own. The
  // position of a picture cue has no such check and may be NaN.
  if (!std::isfinite(c.start) || !std::isfinite(c.end)) return fail("a cue without its times");
  if (c.kind == "text") {
    // The second pass lists the shared fields again and writes the same values over them. What it
    // adds is the requirement that the members of this kind are there.
    const Field body[] = {{"start", true, float_into(c.start)},
                          {"end", true, float_into(c.end)},
                          {"kind", true, text_into(c.kind)},
                          {"text", true, text_into(c.text)}};
    TW_TRY(read_record(v, body, "a text cue"));
  } else if (c.kind == "bitmap") {
    const Field body[] = {
        {"start", true, float_into(c.start)}, {"end", true, float_into(c.end)},
        {"kind", true, text_into(c.kind)},    {"png", true, text_into(c.png)},
        {"x", true, float_into(c.x)},         {"y", true, float_into(c.y)},
        {"width", true, float_into(c.width)}, {"height", true, float_into(c.height)}};
    TW_TRY(read_record(v, body, "a picture cue"));
  } else {
    return fail(fmt::format("a cue of the unknown kind \"{}\"", c.kind));
  }
  return c;
}

Result<OcrOutput> output_from(const json& v) {
  auto [name, value] = TW_TRY(tagged(v, "the payload"));
  if (name == "Capabilities") {
    OcrCapabilities caps;
    double max_dimension = -1;
    // "maxDimension" has a reader of its own that takes only unsigned integers up to UINT32_MAX,
    // so -1 and 3000.0 are both refused.
    const Field fields[] = {
        {"languages", true, list_into<OcrLanguage>(caps.languages, language_from)},
        {"maxDimension", true, [&max_dimension](const json& d) -> Result<void> {
           if (!d.is_number_unsigned() || d.get<std::uint64_t>() > UINT32_MAX)
             return fail("not an unsigned 32-bit number");
           max_dimension = static_cast<double>(d.get<std::uint64_t>());
           return {};
         }}};
    TW_TRY(read_record(*value, fields, "the capabilities"));
    // The starting value of -1 never gets here, because the field is required and `read_record`
    // would have failed. A double holds every 32-bit integer exactly, so nothing is lost on the
    // way.
    caps.max_dimension = static_cast<std::uint32_t>(max_dimension);
    return caps;
  }
  if (name == "SubtitleTrack") {
    // A second Ok or Err sits inside the outer one. The outer tells whether the worker could
    // answer at all, the inner whether the answer is cues or a message for the user.
    auto [result, inner] = TW_TRY(tagged(*value, "the subtitle answer"));
    if (result == "Ok") {
      std::vector<SubtitleCue> cues;
      // `list_into` returns a reader, which is called at once on the inner value.
      TW_TRY(list_into<SubtitleCue>(cues, cue_from)(*inner));
      return SubtitleTrackOutput{std::move(cues)};
    }
    if (result == "Err") {
      if (!inner->is_string()) return fail("the subtitle error is not a text");
      // A subtitle message is still a successful payload: it goes out as a value of OcrOutput, not
      // as an OcrErrorKind.
      return SubtitleTrackOutput{std::unexpected(inner->get<std::string>())};
    }
    return fail(fmt::format("the subtitle answer \"{}\"", result));
  }
  if (name == "Page") {
    PageOutput lines;
    TW_TRY(list_into<OcrLine>(lines, line_from)(*value));
    return lines;
  }
  return fail(fmt::format("unknown payload \"{}\"", name));
}

}  // namespace

bool is_subtitle_request(const OcrRequest& request) {
  return std::holds_alternative<SubtitleTrackRequest>(request) ||
         std::holds_alternative<SubtitleFileRequest>(request);
}

// These names are the wire form of the error kinds. `read_ocr_reply` compares against this same
// function, so a new kind needs a case here and a place in the list there.
std::string_view ocr_error_tag(OcrErrorKind kind) {
  switch (kind) {
    case OcrErrorKind::kUnavailable:
      return "unavailable";
    case OcrErrorKind::kLanguageUnavailable:
      return "languageUnavailable";
    case OcrErrorKind::kInvalidImage:
      return "invalidImage";
    case OcrErrorKind::kRecognitionFailed:
      return "recognitionFailed";
  }
  return "unavailable";
}

Result<std::string> ocr_request_json(const OcrRequest& request) {
  std::string out;
  auto path_ok = [](std::string_view path) -> Result<void> {
    // A file path may hold any bytes, but JSON text must be valid UTF-8. A path with the byte
    // 0xFF, for example, ends here and no request text is made.
    if (!utf8_valid(path)) return fail("the path is not valid UTF-8 and cannot be sent");
    return {};
  };
  if (std::holds_alternative<CapabilitiesRequest>(request)) return std::string("\"Capabilities\"");
  if (const auto* r = std::get_if<SubtitleTrackRequest>(&request)) {
    TW_TRY(path_ok(r->path));
    out += "{\"SubtitleTrack\":{";
    put_string(out, "path", r->path);
    out += ',';
    put_string(out, "track", r->track);
    out += ',';
    put_string(out, "language", r->language);
    out += "}}";
  } else if (const auto* r = std::get_if<SubtitleFileRequest>(&request)) {
    TW_TRY(path_ok(r->path));
    out += "{\"SubtitleFile\":{";
    put_string(out, "path", r->path);
    out += ',';
    put_string(out, "language", r->language);
    out += "}}";
  } else if (const auto* r = std::get_if<PageRequest>(&request)) {
    // The picture makes up nearly all of the text, so one reservation spares repeated copying of
    // megabytes while the string grows. The extra 128 bytes are for the keys and the short values;
    // a longer text still fits by growing.
    out.reserve(r->jpeg.size() + 128);
    out += "{\"Page\":{";
    put_string(out, "jpeg", r->jpeg);
    out += ',';
    put_string(out, "language", r->language);
    out += ',';
    put_bool(out, "include_words", r->include_words);
    out += ',';
    put_string(out, "layout", r->layout);
    out += ',';
    put_bool(out, "no_red", r->no_red);
    // The first brace closes the record, the second the object that carries the variant's name.
    out += "}}";
  }
  return out;
}

Result<OcrRequest> read_ocr_request(std::string_view bytes) {
  const json doc = TW_TRY(parse_document(bytes, "the request"));
  // The strings are copied out of `doc`, so the request stays good after the document is gone.
  auto request = request_from(doc);
  if (!request) return fail("the request is not an OCR request: " + request.error().message);
  return request;
}

std::string ocr_reply_json(const OcrReply& reply) {
  std::string out;
  // An error reply carries only the tag. The message of a failed subtitle request does not pass
  // here but inside an Ok reply, below.
  if (!reply) {
    out += "{\"Err\":";
    append_json_string(out, ocr_error_tag(reply.error()));
    out += '}';
    return out;
  }
  out += "{\"Ok\":";
  if (const auto* caps = std::get_if<OcrCapabilities>(&*reply)) {
    out += "{\"Capabilities\":{\"languages\":[";
    for (std::size_t i = 0; i < caps->languages.size(); ++i) {
      if (i) out += ',';
      out += '{';
      put_string(out, "tag", caps->languages[i].tag);
      out += ',';
      put_string(out, "name", caps->languages[i].name);
      out += '}';
    }
    // In a format string two closing braces stand for one, so the six after the placeholder end
    // the record, the "Capabilities" object and the "Ok" object: a limit of 3000 gives
    // ],"maxDimension":3000}}}.
    out += fmt::format("],\"maxDimension\":{}}}}}}}", caps->max_dimension);
    return out;
  }
  if (const auto* subs = std::get_if<SubtitleTrackOutput>(&*reply)) {
    out += "{\"SubtitleTrack\":";
    if (subs->cues) {
      out += "{\"Ok\":[";
      for (std::size_t i = 0; i < subs->cues->size(); ++i) {
        if (i) out += ',';
        put_cue(out, (*subs->cues)[i]);
      }
      out += "]}";
    } else {
      out += "{\"Err\":";
      append_json_string(out, subs->cues.error());
      out += '}';
    }
    // The inner Ok or Err object is already closed in both branches; these braces close
    // "SubtitleTrack" and the outer "Ok".
    out += "}}";
    return out;
  }
  // The other two alternatives have returned by now, so this `std::get` cannot throw for a reply
  // that holds a value.
  const auto& lines = std::get<PageOutput>(*reply);
  out += "{\"Page\":[";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += ',';
    put_line(out, lines[i]);
  }
  out += "]}}";
  return out;
}

// The result has two levels. A failed Result means that the bytes are no reply, while an OcrReply
// holding an error kind is a well-read reply in which the worker reports its own failure.
Result<OcrReply> read_ocr_reply(std::string_view bytes) {
  const json doc = TW_TRY(parse_document(bytes, "the reply"));
  auto [name, value] = TW_TRY(tagged(doc, "the reply"));
  if (name == "Err") {
    if (value->is_string()) {
      const auto& tag = value->get_ref<const std::string&>();
      for (auto kind : {OcrErrorKind::kUnavailable, OcrErrorKind::kLanguageUnavailable,
                        OcrErrorKind::kInvalidImage, OcrErrorKind::kRecognitionFailed})
        if (tag == ocr_error_tag(kind)) return OcrReply(std::unexpected(kind));
    }
    // Reached for a tag that matches no kind as well as for an error that is not a string. An
    // unknown tag is not mapped to a known kind.
    return fail("the reply's error is not an OCR error kind");
  }
  if (name == "Ok") return OcrReply(TW_TRY(output_from(*value)));
  return fail(fmt::format("the reply \"{}\" is neither Ok nor Err", name));
}

}  // namespace tw::ocr
