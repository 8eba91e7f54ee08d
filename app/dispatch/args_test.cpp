#include "app/dispatch/args.h"

#include <gtest/gtest.h>

namespace tw::app {

// A record as an area would declare one.
struct Span {
  std::uint32_t start = 0;
  std::optional<std::string> label;
};

template <>
struct ArgValue<Span> {
  static Result<Span> read(const json& v) {
    auto r = TW_TRY(RecordReader::open(v, "struct Span"));
    Span s;
    s.start = TW_TRY(r.field<std::uint32_t>("start"));
    s.label = TW_TRY(r.optional_field<std::string>("label"));
    return s;
  }
};

// The same record with its fields declared, and one that holds records.
struct DeclaredSpan {
  std::uint32_t start = 0;
  std::optional<std::string> label;
};
inline auto record_fields(const DeclaredSpan*) {
  return record<DeclaredSpan>("Span", field("start", &DeclaredSpan::start),
                              field("label", &DeclaredSpan::label));
}

struct Ranges {
  std::string name;
  std::vector<DeclaredSpan> spans;
  std::optional<DeclaredSpan> focus;
};
inline auto record_fields(const Ranges*) {
  return record<Ranges>("Ranges", field("name", &Ranges::name), field("spans", &Ranges::spans),
                        field("focus", &Ranges::focus));
}

// Members a reader may leave out, and a record of two shapes told apart by "kind".
struct Window {
  std::uint32_t width = 640;
  bool framed = true;
  std::optional<std::string> title;
};
inline auto record_fields(const Window*) {
  return record<Window>("Window", defaulted("width", &Window::width),
                        defaulted("framed", &Window::framed), field("title", &Window::title));
}

struct Resize {
  std::uint32_t by = 0;
};
inline auto record_fields(const Resize*) {
  return record<Resize>("Resize", field("by", &Resize::by));
}
inline constexpr std::array<std::string_view, 2> kStepKinds = {"close", "resize"};
struct Step {
  std::variant<TagOnly<0>, Resize> shape;
};
inline auto record_fields(const Step*) {
  return tagged<Step>("Step", "kind", &Step::shape, kStepKinds);
}

namespace {

constexpr std::string_view kCmd = "demo_cmd";

template <class T>
std::string error_of(const json& body, std::string_view key) {
  auto got = ArgReader(kCmd, &body).get<T>(key);
  return got ? std::string("<read>") : got.error().message;
}

TEST(ArgReader, MissingAndBytesTexts) {
  json body = {{"other", 1}};
  EXPECT_EQ(error_of<std::string>(body, "jobId"),
            "invalid args `jobId` for command `demo_cmd`: command demo_cmd missing required key "
            "jobId");
  // A body that is no object has no members.
  EXPECT_EQ(
      error_of<std::string>(json::array(), "path"),
      "invalid args `path` for command `demo_cmd`: command demo_cmd missing required key path");
  auto bytes = ArgReader(kCmd, nullptr).get<std::string>("path");
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().message,
            "invalid args `path` for command `demo_cmd`: command demo_cmd expected a value for key "
            "path but the IPC call used a bytes payload");
  // Optional reads of a bytes payload fail the same way: there is no object to look into.
  EXPECT_FALSE(ArgReader(kCmd, nullptr).get_optional<std::string>("path"));
}

TEST(ArgReader, TypeMismatches) {
  struct Case {
    json value;
    std::string (*read)(const json&, std::string_view);
    std::string detail;
  };
  const std::string prefix = "invalid args `k` for command `demo_cmd`: ";
  const Case cases[] = {
      {5.5, error_of<std::uint32_t>, "invalid type: floating point `5.5`, expected u32"},
      {5.0, error_of<std::int64_t>, "invalid type: floating point `5.0`, expected i64"},
      {-1, error_of<std::uint32_t>, "invalid value: integer `-1`, expected u32"},
      {300, error_of<std::uint8_t>, "invalid value: integer `300`, expected u8"},
      {4294967296u, error_of<std::uint32_t>, "invalid value: integer `4294967296`, expected u32"},
      {json(18446744073709551615u), error_of<std::int64_t>,
       "invalid value: integer `18446744073709551615`, expected i64"},
      {"12", error_of<std::uint32_t>, "invalid type: string, expected u32"},
      {7, error_of<std::string>, "invalid type: integer `7`, expected a string"},
      {true, error_of<std::string>, "invalid type: boolean `true`, expected a string"},
      {nullptr, error_of<std::string>, "invalid type: null, expected a string"},
      {"yes", error_of<bool>, "invalid type: string, expected a boolean"},
      {0, error_of<bool>, "invalid type: integer `0`, expected a boolean"},
      {json::object(), error_of<std::vector<std::string>>,
       "invalid type: map, expected a sequence"},
      {json::array({"a", 1}), error_of<std::vector<std::string>>,
       "invalid type: integer `1`, expected a string"},
      {json::array(), error_of<Span>, "invalid type: sequence, expected struct Span"},
      {json::object(), error_of<Span>, "missing field `start`"},
      {json{{"start", 1}, {"label", 2}}, error_of<Span>,
       "invalid type: integer `2`, expected a string"},
      {"x", error_of<double>, "invalid type: string, expected f64"},
  };
  for (const auto& c : cases) {
    json body = {{"k", c.value}};
    EXPECT_EQ(c.read(body, "k"), prefix + c.detail) << c.value.dump();
  }
}

TEST(ArgReader, ReadsValuesAndTreatsNullAsNotGiven) {
  json body = {{"jobId", "j-1"},         {"request", 4294967295u},
               {"offset", -3},           {"ratio", 2},
               {"paths", {"/a", "/b"}},  {"opt", nullptr},
               {"span", {{"start", 9}}}, {"extra", "ignored"}};
  ArgReader args(kCmd, &body);
  EXPECT_EQ(*args.get<std::string>("jobId"), "j-1");
  EXPECT_EQ(*args.get<std::uint32_t>("request"), 4294967295u);
  EXPECT_EQ(*args.get<std::int32_t>("offset"), -3);
  EXPECT_EQ(*args.get<double>("ratio"), 2.0);
  EXPECT_EQ(*args.get<std::vector<std::string>>("paths"), (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(*args.get_optional<std::string>("opt"), std::nullopt);
  EXPECT_EQ(*args.get_optional<std::string>("absent"), std::nullopt);
  EXPECT_EQ(*args.get_or<std::uint64_t>("absent", 0), 0u);
  EXPECT_EQ(*args.get<std::optional<std::string>>("opt"), std::nullopt);
  auto span = args.get<Span>("span");
  ASSERT_TRUE(span);
  EXPECT_EQ(span->start, 9u);
  EXPECT_EQ(span->label, std::nullopt);
  // An optional argument that is present must still have the right type.
  auto bad = args.get_optional<bool>("jobId");
  ASSERT_FALSE(bad);
  EXPECT_EQ(
      bad.error().message,
      "invalid args `jobId` for command `demo_cmd`: invalid type: string, expected a boolean");
}

// A path argument read as a place is refused with the very texts a string argument gets, and
// reads as the seam reads the text: once, the given text kept beside its normalised form.
TEST(ArgReader, PathArgumentsReadIntoPlaces) {
  for (const json& bad : {json(5), json(nullptr), json::array({"/a"}), json::object()}) {
    const json body = {{"path", bad}, {"paths", json::array({"/a", bad})}};
    EXPECT_EQ(error_of<fs::Place>(body, "path"), error_of<std::string>(body, "path"));
    EXPECT_EQ(error_of<TypedPlace>(body, "path"), error_of<std::string>(body, "path"));
    EXPECT_EQ(error_of<std::vector<fs::Place>>(body, "paths"),
              error_of<std::vector<std::string>>(body, "paths"));
  }
  EXPECT_EQ(error_of<fs::Place>(json::object(), "path"),
            error_of<std::string>(json::object(), "path"));

  const json body = {{"local", "/d/x/"},
                     {"spaced", " /d/x "},
                     {"inner", "/d/a.zip>/b/"},
                     {"remote", " sftp://h/d"}};
  ArgReader args(kCmd, &body);
  const fs::Place local = *args.get<fs::Place>("local");
  EXPECT_EQ(local.text, "/d/x/");
  EXPECT_EQ(local.normal, "/d/x");
  EXPECT_TRUE(local.is_local());
  // A listing's path keeps its outer spaces (" /d/x " is no absolute path); a typed one drops
  // them.
  EXPECT_EQ(args.get<fs::Place>("spaced")->kind(), fs::LocationKind::Foreign);
  const fs::Place typed = args.get<TypedPlace>("spaced")->place;
  EXPECT_EQ(typed.normal, "/d/x");
  EXPECT_TRUE(typed.is_local());
  const fs::Place inner = *args.get<fs::Place>("inner");
  EXPECT_TRUE(inner.in_local_archive());
  EXPECT_EQ(inner.where.text, "/d/a.zip");
  EXPECT_EQ(inner.where.inner, "/b");
  const fs::Place remote = *args.get<fs::Place>("remote");
  EXPECT_TRUE(remote.on_server());
  EXPECT_EQ(remote.normal, "sftp://h/d");
}

// The places the gate read are the ones the reader answers, also inside a list and for a typed
// text once trimmed; any other text is read as usual. The gate's places are marked here so the
// two can be told apart. They are the call's only while its reader reads: a later reader (the
// gate's places gone by then) reads afresh.
TEST(ArgReader, PlacesTheGateReadAreTaken) {
  const json body = {{"path", "/d/x"},
                     {"paths", json::array({"/d/y", "/d/x"})},
                     {"typed", " /d/x "},
                     {"other", "/d/z"}};
  {
    fs::Place marked = fs::Place::parse("/d/x");
    marked.normal = "/marked";
    const GatePlaces places({marked});
    ArgReader args(kCmd, &body, &places);
    EXPECT_EQ(args.get<fs::Place>("path")->normal, "/marked");
    const auto list = *args.get<std::vector<fs::Place>>("paths");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].normal, "/d/y");
    EXPECT_EQ(list[1].normal, "/marked");
    EXPECT_EQ(args.get<TypedPlace>("typed")->place.normal, "/marked");
    EXPECT_EQ(args.get<fs::Place>("other")->normal, "/d/z");
  }
  EXPECT_EQ(ArgReader(kCmd, &body).get<fs::Place>("path")->normal, "/d/x");
}

// The declared reader answers exactly as a hand-written one: the same texts, fields read in the
// declared order (the first failure wins), optionals absent or null.
TEST(ArgReader, DeclaredRecordsReadAsHandWrittenOnes) {
  const json values[] = {
      json{{"start", 3}, {"label", "a"}},
      json{{"start", 3}, {"label", nullptr}},
      json{{"start", 3}},
      json::object(),
      json{{"label", 2}},
      json{{"start", -1}, {"label", 2}},
      json{{"start", 1}, {"label", 2}},
      json(nullptr),
  };
  for (const auto& v : values) {
    json body = {{"k", v}};
    EXPECT_EQ(error_of<DeclaredSpan>(body, "k"), error_of<Span>(body, "k")) << v.dump();
    auto declared = ArgReader(kCmd, &body).get<DeclaredSpan>("k");
    auto written = ArgReader(kCmd, &body).get<Span>("k");
    if (declared && written) {
      EXPECT_EQ(declared->start, written->start);
      EXPECT_EQ(declared->label, written->label);
    }
  }
}

TEST(ArgReader, DeclaredRecordsNest) {
  json body = {{"r", {{"name", "n"}, {"spans", {{{"start", 1}}, {{"start", 2}, {"label", "b"}}}}}}};
  auto r = ArgReader(kCmd, &body).get<Ranges>("r");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->name, "n");
  ASSERT_EQ(r->spans.size(), 2u);
  EXPECT_EQ(r->spans[1].start, 2u);
  EXPECT_EQ(r->spans[1].label, "b");
  EXPECT_FALSE(r->focus);
  body["r"]["focus"] = {{"start", "x"}};
  EXPECT_EQ(error_of<Ranges>(body, "r"),
            "invalid args `r` for command `demo_cmd`: invalid type: string, expected u32");
  body["r"]["spans"] = {1};
  EXPECT_EQ(error_of<Ranges>(body, "r"),
            "invalid args `r` for command `demo_cmd`: invalid type: integer `1`, expected struct "
            "Span");
}

// A defaulted member keeps the struct's value when absent or null; a given one is read as any.
TEST(ArgReader, DefaultedMembers) {
  const struct {
    json value;
    std::string result;  // "width framed title", or the error
  } cases[] = {
      {json::object(), "640 1 -"},
      {json{{"width", nullptr}, {"framed", nullptr}}, "640 1 -"},
      {json{{"width", 3}, {"framed", false}, {"title", "t"}}, "3 0 t"},
      {json{{"width", -3}},
       "invalid args `w` for command `demo_cmd`: invalid value: integer `-3`, expected u32"},
      {json{{"framed", "yes"}},
       "invalid args `w` for command `demo_cmd`: invalid type: string, expected a boolean"},
  };
  for (const auto& c : cases) {
    json body = {{"w", c.value}};
    auto w = ArgReader(kCmd, &body).get<Window>("w");
    const std::string got = w ? std::to_string(w->width) + " " + std::to_string(w->framed) + " " +
                                    w->title.value_or("-")
                              : w.error().message;
    EXPECT_EQ(got, c.result) << c.value.dump();
  }
}

// A declared record may also be the array of its field values in declared order: only trailing
// defaulted members may be left off (an optional one needs its element, null when empty), and a
// wrong length names the record and its number of fields.
TEST(ArgReader, DeclaredRecordsReadFromArrays) {
  const auto span = [](const json& v) -> std::string {
    auto s = ArgValue<DeclaredSpan>::read(v);
    return s ? std::to_string(s->start) + " " + s->label.value_or("-") : s.error().message;
  };
  const auto window = [](const json& v) -> std::string {
    auto w = ArgValue<Window>::read(v);
    return w ? std::to_string(w->width) + " " + std::to_string(w->framed) + " " +
                   w->title.value_or("-")
             : w.error().message;
  };
  const struct {
    std::string (*read)(const json&);
    json value;
    std::string result;
  } cases[] = {
      {span, json::array({3, "a"}), "3 a"},
      {span, json::array({3, nullptr}), "3 -"},
      {span, json::array({3}), "invalid length 1, expected struct Span with 2 elements"},
      {span, json::array(), "invalid length 0, expected struct Span with 2 elements"},
      {span, json::array({3, "a", 4}), "invalid length 3, expected struct Span with 2 elements"},
      {span, json::array({"3", "a"}), "invalid type: string, expected u32"},
      {span, json::array({3, 4}), "invalid type: integer `4`, expected a string"},
      {span, json::array({nullptr, "a"}), "invalid type: null, expected u32"},
      // Defaulted members may be left off the end, or given as null.
      {window, json::array(), "invalid length 0, expected struct Window with 3 elements"},
      {window, json::array({nullptr, false, "t"}), "640 0 t"},
      {window, json::array({7, nullptr, nullptr}), "7 1 -"},
      {window, json::array({7, true}), "invalid length 2, expected struct Window with 3 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.value), c.result) << c.value.dump();

  // Nested records take either form, and the argument error wraps the length text.
  json body = {
      {"r", json::array(
                {"n", json::array({json::array({1, nullptr}), json{{"start", 2}, {"label", "b"}}}),
                 nullptr})}};
  auto r = ArgReader(kCmd, &body).get<Ranges>("r");
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(r->spans.size(), 2u);
  EXPECT_EQ(r->spans[0].start, 1u);
  EXPECT_EQ(r->spans[1].label, "b");
  EXPECT_FALSE(r->focus);
  body["r"][2] = json::array({5});
  EXPECT_EQ(error_of<Ranges>(body, "r"),
            "invalid args `r` for command `demo_cmd`: invalid length 1, expected struct Span with "
            "2 elements");
}

// The tag picks the shape whose fields are read; the text of an unknown tag is not repeated.
TEST(ArgReader, TaggedRecords) {
  const struct {
    json value;
    std::string result;  // the shape's index and `by`, or the error
  } cases[] = {
      {json{{"kind", "close"}, {"by", "ignored"}}, "0"},
      {json{{"kind", "resize"}, {"by", 4}}, "1 4"},
      {json{{"kind", "resize"}}, "missing field `by`"},
      {json{{"kind", "secret"}}, "unknown variant, expected one of `close`, `resize`"},
      {json{{"by", 4}}, "missing field `kind`"},
      {json{{"kind", 1}}, "invalid type: integer `1`, expected a string"},
      {json::array(), "invalid type: sequence, expected internally tagged enum Step"},
  };
  for (const auto& c : cases) {
    auto step = ArgValue<Step>::read(c.value);
    std::string got = step ? std::to_string(step->shape.index()) : step.error().message;
    if (step && step->shape.index() == 1) got += " " + std::to_string(std::get<1>(step->shape).by);
    EXPECT_EQ(got, c.result) << c.value.dump();
  }
}

}  // namespace
}  // namespace tw::app
