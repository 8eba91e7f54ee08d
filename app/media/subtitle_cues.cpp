/*
 * Turns subtitle cues into JSON text and reads a single cue back from a JSON value. Both
 * directions branch on the body: "kind" says whether a text or a bitmap with its place and size
 * follows. Reading stops at the first member that is missing or of the wrong type and returns that
 * error.
 */
#include "app/media/subtitle_cues.h"

#include "base/json.h"

namespace tw::app {

namespace {

Result<double> number_member(const json& v, const char* key) {
  const auto it = v.find(key);
  if (it == v.end()) return fail(std::string("missing field `") + key + "`");
  // Whole numbers pass too and become doubles.
  if (!it->is_number()) return fail(invalid_type(*it, "f64"));
  return it->get<double>();
}

Result<std::string> text_member(const json& v, const char* key) {
  const auto it = v.find(key);
  if (it == v.end()) return fail(std::string("missing field `") + key + "`");
  if (!it->is_string()) return fail(invalid_type(*it, "a string"));
  return it->get<std::string>();
}

}  // namespace

std::string ser_subtitle_cues(const std::vector<media::SubtitleCue>& cues) {
  std::string out = "[";
  for (const auto& c : cues) {
    // Anything beyond the opening bracket means a cue has already been written.
    if (out.size() > 1) out += ',';
    // The ordered object keeps the keys as they are inserted here.
    ojson o = ojson::object();
    o["start"] = c.start;
    o["end"] = c.end;
    if (const auto* t = std::get_if<media::TextCueBody>(&c.body)) {
      o["kind"] = "text";
      o["text"] = t->text;
    } else {
      const auto& b = std::get<media::BitmapCueBody>(c.body);
      o["kind"] = "bitmap";
      o["png"] = b.png;
      o["x"] = b.x;
      o["y"] = b.y;
      o["width"] = b.width;
      o["height"] = b.height;
    }
    out += to_json_text(o);
  }
  out += ']';
  return out;
}

Result<media::SubtitleCue> ArgValue<media::SubtitleCue>::read(const json& v) {
  if (!v.is_object()) return fail(invalid_type(v, "struct SubtitleCue"));
  media::SubtitleCue cue;
  cue.start = TW_TRY(number_member(v, "start"));
  cue.end = TW_TRY(number_member(v, "end"));
  const std::string kind = TW_TRY(text_member(v, "kind"));
  // Only the members of the named kind are read; others are ignored.
  if (kind == "text") {
    cue.body = media::TextCueBody{TW_TRY(text_member(v, "text"))};
  } else if (kind == "bitmap") {
    media::BitmapCueBody b;
    b.png = TW_TRY(text_member(v, "png"));
    b.x = TW_TRY(number_member(v, "x"));
    b.y = TW_TRY(number_member(v, "y"));
    b.width = TW_TRY(number_member(v, "width"));
    b.height = TW_TRY(number_member(v, "height"));
    cue.body = std::move(b);
  } else {
    // text_member has already found "kind", so this lookup can't miss.
    return fail(invalid_value(v["kind"], "`text` or `bitmap`"));
  }
  return cue;
}

}  // namespace tw::app
