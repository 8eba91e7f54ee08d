// The reader of the operation list: JSON types and the readers' ranges, in the wording of the
// command argument reader so that the page sees one style of message.
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/imgedit/ops/ops.h"

namespace tw::imgedit {
namespace {

// The unsigned test has to come before the integer test, because the JSON library counts an
// unsigned number as an integer too, and one above the signed 64-bit range would then print as
// negative. Strings, arrays and objects are named by type only, so their content is not repeated
// in a message.
std::string describe(const json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return fmt::format("boolean `{}`", v.get<bool>());
  if (v.is_number_unsigned()) return fmt::format("integer `{}`", v.get<std::uint64_t>());
  if (v.is_number_integer()) return fmt::format("integer `{}`", v.get<std::int64_t>());
  if (v.is_number_float()) return fmt::format("floating point `{}`", v.get<double>());
  if (v.is_string()) return "string";
  if (v.is_array()) return "sequence";
  return "map";
}

Error invalid_type(const json& v, std::string_view expected) {
  return Error(fmt::format("invalid type: {}, expected {}", describe(v), expected));
}
// Used when the JSON type is right but the number does not fit, as with 65536 for a u16; a wrong
// type goes through invalid_type instead.
Error invalid_value(const json& v, std::string_view expected) {
  return Error(fmt::format("invalid value: {}, expected {}", describe(v), expected));
}
Error invalid_length(std::size_t n, std::size_t k) {
  return Error(fmt::format("invalid length {}, expected {} elements", n, k));
}
Error missing(std::string_view name) { return Error(fmt::format("missing field `{}`", name)); }

template <class Names>
Error unknown_variant(std::string_view tag, const Names& names) {
  // The names appear in the order of the given list: `circle` against the two shapes ends in
  // "expected one of `rect`, `ellipse`".
  std::string out = fmt::format("unknown variant `{}`, expected one of ", tag);
  bool first = true;
  for (std::string_view n : names) {
    out += fmt::format("{}`{}`", first ? "" : ", ", n);
    first = false;
  }
  return Error(std::move(out));
}

// Sorts the failures in two: an integer outside the range of T is an invalid value, while a
// fraction, string or null is an invalid type. A number written 1e2 is floating point to the
// parser and is refused although it is whole.
template <class T>
Result<T> read_unsigned(const json& v, std::string_view name) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    // Compared in 64 bits before the cast; a cast first would turn 65536 into a u16 of 0.
    if (u > std::numeric_limits<T>::max()) return fail(invalid_value(v, name));
    return static_cast<T>(u);
  }
  if (v.is_number_integer()) return fail(invalid_value(v, name));  // negative
  return fail(invalid_type(v, name));
}

// Whole numbers are accepted as well, so 3 reads as 3.0. No range is checked here.
Result<double> read_f64(const json& v) {
  if (!v.is_number()) return fail(invalid_type(v, "f64"));
  return v.get<double>();
}

// One object's fields by name; nothing else of the object is looked at.
class Fields {
 public:
  // The result keeps a pointer to v, not a copy, so v must outlive it. `what` only serves the
  // message.
  static Result<Fields> open(const json& v, std::string_view what) {
    if (!v.is_object()) return fail(invalid_type(v, what));
    return Fields(v);
  }
  // A key that is present with the value null gives a pointer to that null, not nullptr; only an
  // absent key counts as missing.
  const json* find(std::string_view key) const {
    auto it = object_->find(key);
    return it == object_->end() ? nullptr : &*it;
  }
  Result<const json*> need(std::string_view key) const {
    const json* v = find(key);
    if (!v) return fail(missing(key));
    return v;
  }
  // The expected type in the message is picked by size alone, so T must be a 16-bit or 32-bit
  // unsigned type for the text to be true.
  template <class T>
  Result<T> u(std::string_view key) const {
    return read_unsigned<T>(*TW_TRY(need(key)), sizeof(T) == 2 ? "u16" : "u32");
  }
  // Zero stands in for an absent field only; a null, negative or fractional value still fails as
  // it would in u.
  Result<std::uint32_t> u32_or_zero(std::string_view key) const {
    const json* v = find(key);
    if (!v) return std::uint32_t{0};
    return read_unsigned<std::uint32_t>(*v, "u32");
  }
  Result<std::string> text(std::string_view key) const {
    const json* v = TW_TRY(need(key));
    if (!v->is_string()) return fail(invalid_type(*v, "a string"));
    return v->get<std::string>();
  }

 private:
  explicit Fields(const json& object) : object_(&object) {}
  const json* object_;
};

// Shared by `redact` and `redactBrush`. The tag `k` is checked first, so an object without it
// fails on the tag even when its other fields are bad.
Result<Kind> read_kind(const json& v) {
  static constexpr std::array<std::string_view, 3> kKinds = {"mosaic", "blur", "fill"};
  const Fields f = TW_TRY(Fields::open(v, "internally tagged enum Kind"));
  const json* tag = TW_TRY(f.need("k"));
  if (!tag->is_string()) return fail(invalid_type(*tag, "variant identifier"));
  const std::string& k = tag->get_ref<const std::string&>();
  if (k == "mosaic") return Kind{Mosaic{TW_TRY(f.u<std::uint32_t>("block"))}};
  if (k == "blur") {
    const json* r = TW_TRY(f.need("radius"));
    // Any JSON number passes and is narrowed to float; the limits on the radius are enforced
    // later, in redact_area.
    if (!r->is_number()) return fail(invalid_type(*r, "f32"));
    return Kind{Blur{static_cast<float>(r->get<double>())}};
  }
  if (k == "fill") {
    const json* c = TW_TRY(f.need("rgba"));
    if (!c->is_array()) return fail(invalid_type(*c, "an array of length 4"));
    // The length is settled before any element is read, so the loop below sets all four entries
    // and stays within the array.
    if (c->size() != 4) return fail(invalid_length(c->size(), 4));
    Fill fill;
    for (std::size_t i = 0; i < 4; ++i) fill.rgba[i] = TW_TRY(read_unsigned<std::uint8_t>((*c)[i], "u8"));
    return Kind{fill};
  }
  return fail(unknown_variant(k, kKinds));
}

// Corners of a `document` are objects with x and y; brush points are bare pairs and go through
// read_point_pair.
Result<Point> read_point_object(const json& v) {
  const Fields f = TW_TRY(Fields::open(v, "struct Point"));
  Point p;
  p.x = TW_TRY(read_f64(*TW_TRY(f.need("x"))));
  p.y = TW_TRY(read_f64(*TW_TRY(f.need("y"))));
  return p;
}

Result<Point> read_point_pair(const json& v) {
  if (!v.is_array()) return fail(invalid_type(v, "a tuple of size 2"));
  if (v.size() != 2) return fail(invalid_length(v.size(), 2));
  // Braced initialisers run left to right, so a pair with two bad entries is reported by its
  // first.
  return Point{TW_TRY(read_f64(v[0])), TW_TRY(read_f64(v[1]))};
}

Result<RedactShape> read_shape(const json& v) {
  static constexpr std::array<std::string_view, 2> kShapes = {"rect", "ellipse"};
  if (!v.is_string()) return fail(invalid_type(v, "variant identifier"));
  const std::string& s = v.get_ref<const std::string&>();
  if (s == "rect") return RedactShape::Rect;
  if (s == "ellipse") return RedactShape::Ellipse;
  return fail(unknown_variant(s, kShapes));
}

// Tags match exactly, including case. Only JSON types and integer widths are checked here: a turn
// of 450 degrees or a crop of width 0 passes, and rotate_picture and crop_picture judge those
// values.
Result<Op> read_op(const json& v) {
  const Fields f = TW_TRY(Fields::open(v, "internally tagged enum Op"));
  const json* tag = TW_TRY(f.need("t"));
  if (!tag->is_string()) return fail(invalid_type(*tag, "variant identifier"));
  const std::string& t = tag->get_ref<const std::string&>();
  if (t == "rotate") return Op{Rotate{TW_TRY(f.u<std::uint16_t>("deg"))}};
  if (t == "flip") {
    const json* h = TW_TRY(f.need("horizontal"));
    if (!h->is_boolean()) return fail(invalid_type(*h, "a boolean"));
    return Op{Flip{h->get<bool>()}};
  }
  // The fields are read in the written order, so the message names the first bad one of x, y, w
  // and h.
  if (t == "crop")
    return Op{Crop{TW_TRY(f.u<std::uint32_t>("x")), TW_TRY(f.u<std::uint32_t>("y")),
                   TW_TRY(f.u<std::uint32_t>("w")), TW_TRY(f.u<std::uint32_t>("h"))}};
  if (t == "resize")
    return Op{Resize{TW_TRY(f.u<std::uint32_t>("w")), TW_TRY(f.u<std::uint32_t>("h"))}};
  if (t == "document") {
    const json* pts = TW_TRY(f.need("points"));
    if (!pts->is_array()) return fail(invalid_type(*pts, "an array of length 4"));
    if (pts->size() != 4) return fail(invalid_length(pts->size(), 4));
    Document d;
    for (std::size_t i = 0; i < 4; ++i) d.points[i] = TW_TRY(read_point_object((*pts)[i]));
    d.w = TW_TRY(f.u<std::uint32_t>("w"));
    d.h = TW_TRY(f.u<std::uint32_t>("h"));
    return Op{std::move(d)};
  }
  if (t == "redactBrush") {
    RedactBrush b;
    const json* pts = TW_TRY(f.need("points"));
    if (!pts->is_array()) return fail(invalid_type(*pts, "a sequence"));
    b.points.reserve(pts->size());
    // An empty list passes here; redact_brush is where the number of points and their finiteness
    // are checked.
    for (const json& p : *pts) b.points.push_back(TW_TRY(read_point_pair(p)));
    b.width = TW_TRY(read_f64(*TW_TRY(f.need("width"))));
    b.kind = TW_TRY(read_kind(*TW_TRY(f.need("kind"))));
    b.feather = TW_TRY(f.u32_or_zero("feather"));
    return Op{std::move(b)};
  }
  if (t == "redact") {
    Redact r;
    r.x = TW_TRY(f.u<std::uint32_t>("x"));
    r.y = TW_TRY(f.u<std::uint32_t>("y"));
    r.w = TW_TRY(f.u<std::uint32_t>("w"));
    r.h = TW_TRY(f.u<std::uint32_t>("h"));
    // The shape has no default, unlike radius and feather below, which may be left out.
    r.shape = TW_TRY(read_shape(*TW_TRY(f.need("shape"))));
    r.kind = TW_TRY(read_kind(*TW_TRY(f.need("kind"))));
    r.radius = TW_TRY(f.u32_or_zero("radius"));
    r.feather = TW_TRY(f.u32_or_zero("feather"));
    return Op{std::move(r)};
  }
  // The text is taken as it stands, without decoding, and an empty string is accepted.
  if (t == "overlay") return Op{Overlay{TW_TRY(f.text("png"))}};
  if (t == "layer") return Op{Layer{TW_TRY(f.text("png")), TW_TRY(f.text("name"))}};
  // kOpTags feeds only this message. A new operation needs its own branch above as well as its
  // name in that list.
  return fail(unknown_variant(t, kOpTags));
}

}  // namespace

// Stops at the first bad item and returns its error alone, so a caller gets the whole list or none
// of it. An empty array gives an empty list.
Result<std::vector<Op>> read_edit_ops(const json& value) {
  if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
  std::vector<Op> out;
  out.reserve(value.size());
  for (const json& item : value) out.push_back(TW_TRY(read_op(item)));
  return out;
}

Result<std::vector<Op>> parse_edit_ops(std::string_view text) {
  // The strict reader names a repeated key ("duplicate key ..."); a field given twice must not
  // quietly take one of its values.
  const json value = TW_TRY(parse_json_strict(text));
  // The parsed value dies on return. That is fine because the operations own their data: numbers
  // are copied and text is read into its own string.
  return read_edit_ops(value);
}

}  // namespace tw::imgedit
