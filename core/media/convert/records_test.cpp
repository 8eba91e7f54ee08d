/*
 * Checks that a conversion batch survives the trip from structs to JSON text, through the queue
 * file and back, and that damaged input is refused with a message naming the cause. Small builders
 * supply the material: one makes a filled batch as structs, the others make JSON objects that a
 * test can damage at one spot before parsing. Tests that touch the disk work in a temporary folder
 * of their own, so no state passes between tests. The remaining tests cover settings limits,
 * tokens and hidden output names, the plan and state forms, and the split between open and settled
 * statuses.
 */
#include "core/media/convert/records.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <regex>

#include "base/testing/temp_dir.h"

namespace tw::media {
namespace {

using tw::testing::read_text;
using tw::testing::TempDir;
using tw::testing::write_text;

// A stamp with each optional part set, the counterpart of the output stamp in sample_queue, which
// leaves the id and change time unset. Only the volume and the first id byte are assigned; the
// JSON test expects the other fifteen bytes to be written as 0.
journal::Version sample_version() {
  journal::Version v;
  journal::FileId id;
  id.volume = 2049;
  id.id[0] = 7;
  v.id = id;
  v.len = 204800;
  v.modified_ns = 1700000000123456789;
  v.change_time = 1700000000987654321;
  return v;
}

// The two items differ on purpose: the first carries both stamps and a fractional progress, the
// second an error text with quotes, a final path, keep switched off and no stamps. Between them
// they move fields away from their defaults, so a field lost in the file shows up as an
// inequality. Some tests compare exact text built from these values, so a change here must be
// carried over there.
ConvertQueue sample_queue() {
  ConvertQueue q;
  q.session = "12-1700000000000000000-0";
  q.settings.goal = ConvertGoal::Compat;
  q.settings.audio_fmt = "mp3";
  q.settings.video_factor = 0.4;
  q.mode = ConvertMode::Review;
  ConvertItem a;
  a.id = 1;
  a.src = "/home/u/相片/a.png";
  a.kind = ConvertKind::Image;
  a.ext = "jpg";
  a.out = "/home/u/相片/.twconv-12-1-1.jpg";
  a.status = ConvertStatus::Done;
  // 33.3 has no exact binary form, so the equality check after reading back holds only if the
  // written digits lead to the very same float.
  a.progress = 33.3f;
  a.in_bytes = 204800;
  a.out_bytes = 51200;
  a.source_version = sample_version();
  journal::Version out;
  out.len = 51200;
  out.modified_ns = -5;  // before 1970
  a.output_version = out;
  ConvertItem b;
  b.id = 2;
  b.src = "/m/b.flac";
  b.kind = ConvertKind::Audio;
  b.ext = "mp3";
  b.out = "/m/.twconv-12-1-2.mp3";
  b.status = ConvertStatus::Failed;
  b.error = "無法讀取:\"x\"";
  b.keep = false;
  b.final_path = "/m/b.mp3";
  q.items = {a, b};
  q.running = true;
  return q;
}

// An item object with every required key, for the cases that take one away or change one.
json full_item() {
  return json::parse(
      R"({"id":1,"src":"/a.png","kind":"image","ext":"jpg","out":"/.twconv-1-2-3.jpg",
    "status":"pending","progress":0,"inBytes":5,"outBytes":0,"error":"","keep":true,"finalPath":""})");
}

// Wraps one item in an otherwise acceptable queue, so a refusal can only come from that item. The
// empty settings object is enough because absent settings take their defaults.
json queue_with(const json& item) {
  json q =
      json::parse(R"({"session":"s","settings":{},"mode":"review","items":[],"running":false})");
  q["items"].push_back(item);
  return q;
}

TEST(ConvertRecords, WrittenCompactInFieldOrderAndReadBackEqual) {
  ConvertQueue q;
  q.session = "1-2-3";
  q.mode = ConvertMode::Immediate;
  ConvertItem i;
  i.id = 1;
  i.src = "/p/a.wav";
  i.kind = ConvertKind::Audio;
  i.ext = "m4a";
  i.out = "/p/.twconv-1-2-4.m4a";
  i.progress = 33.3f;
  i.in_bytes = 10;
  q.items.push_back(i);
  const std::string text = convert_queue_text(q);
  // The whole text is compared, which fixes key order and the absence of spaces. Progress must
  // appear as 33.3, not as the longer digits of the float widened to double, and an item without
  // stamps must have no stamp keys.
  EXPECT_EQ(text,
            R"({"session":"1-2-3","settings":{"goal":"save","imageQuality":85,"audioFmt":"m4a",)"
            R"("audioKbps":192,"videoFactor":0.6},"mode":"immediate","items":[{"id":1,)"
            R"("src":"/p/a.wav","kind":"audio","ext":"m4a","out":"/p/.twconv-1-2-4.m4a",)"
            R"("status":"pending","progress":33.3,"inBytes":10,"outBytes":0,"error":"",)"
            R"("keep":true,"finalPath":""}],"running":false})");

  // Every field, both stamps and texts that need escaping: through the file and back.
  TempDir dir;
  const std::string path = dir / "convert-queue.json";
  const ConvertQueue full = sample_queue();
  ASSERT_TRUE(convert_queue_json(full, path));
  auto read = read_convert_queue_file(path);
  ASSERT_TRUE(read) << read.error().message;
  ASSERT_TRUE(read->has_value());
  // The first star opens the Result, the second the optional inside it, which would be empty if
  // the file did not exist.
  EXPECT_EQ(**read, full);
  EXPECT_EQ(read_text(path), convert_queue_text(full));
  // The stamp is the object form with its keys in declared order.
  EXPECT_NE(
      read_text(path).find(R"("sourceVersion":{"id":[2049,[7,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]],)"
                           R"("len":204800,"modified_ns":1700000000123456789,)"
                           R"("change_time":1700000000987654321})"),
      std::string::npos);
  // Unset parts inside a stamp are written as null, whereas a stamp that is unset as a whole has
  // its key left out.
  EXPECT_NE(read_text(path).find(R"("outputVersion":{"id":null,"len":51200,"modified_ns":-5,)"
                                 R"("change_time":null})"),
            std::string::npos);
}

TEST(ConvertRecords, AbsentKeysTakeTheirDefaultsAndExtraKeysAreDropped) {
  const std::string text =
      R"({"foo":1,"settings":{"foo":"x"},"mode":"review","running":false,)"
      R"("items":[{"id":3,"src":"/a.png","kind":"image","ext":"jpg","out":"/o.jpg","foo":[],)"
      R"("status":"pending","progress":0,"inBytes":5,"outBytes":0,"error":"","keep":true,)"
      R"("finalPath":""}]})";
  auto q = parse_convert_queue(text);
  ASSERT_TRUE(q) << q.error().message;
  EXPECT_EQ(q->session, "");
  EXPECT_EQ(q->settings, ConvertSettings{});
  EXPECT_EQ(q->settings.goal, ConvertGoal::Save);
  EXPECT_EQ(q->settings.image_quality, 85);
  EXPECT_EQ(q->settings.audio_fmt, "m4a");
  EXPECT_EQ(q->settings.audio_kbps, 192u);
  EXPECT_EQ(q->settings.video_factor, 0.6);
  ASSERT_EQ(q->items.size(), 1u);
  EXPECT_FALSE(q->items[0].source_version);
  EXPECT_FALSE(q->items[0].output_version);
  const std::string written = convert_queue_text(*q);
  EXPECT_EQ(written.find("foo"), std::string::npos);
  // Searching for the shared ending covers both sourceVersion and outputVersion.
  EXPECT_EQ(written.find("Version"), std::string::npos);
  // A stamp given as null reads as none, like an absent one.
  json item = full_item();
  item["sourceVersion"] = nullptr;
  auto with_null = parse_convert_queue(queue_with(item).dump());
  ASSERT_TRUE(with_null) << with_null.error().message;
  EXPECT_FALSE(with_null->items[0].source_version);
}

TEST(ConvertRecords, DamagedFilesAreRefusedWithTheReason) {
  // An empty `said` is found at position 0 of any message, so such a case asks only for a refusal
  // with some text.
  struct Case {
    std::string name;
    std::string text;
    std::string said;  // part of the error text
  };
  std::vector<Case> cases = {
      {"empty", "", ""},
      {"not json", "{\"settings\":", ""},
      {"text after the value", queue_with(full_item()).dump() + " x", ""},
      {"repeated queue key",
       R"({"settings":{},"mode":"review","mode":"review","items":[],"running":false})", "mode"},
      {"repeated settings key",
       R"({"settings":{"goal":"save","goal":"save"},"mode":"review","items":[],"running":false})",
       "goal"},
      {"not an object", "[]", "object"},
      {"unknown mode", R"({"settings":{},"mode":"later","items":[],"running":false})", "later"},
      {"unknown goal",
       R"({"settings":{"goal":"small"},"mode":"review","items":[],"running":false})", "small"},
      {"quality beyond 8 bits",
       R"({"settings":{"imageQuality":256},"mode":"review","items":[],"running":false})",
       "imageQuality"},
      {"negative bit rate",
       R"({"settings":{"audioKbps":-1},"mode":"review","items":[],"running":false})", "audioKbps"},
      {"factor as text",
       R"({"settings":{"videoFactor":"0.6"},"mode":"review","items":[],"running":false})",
       "videoFactor"},
      {"null session",
       R"({"session":null,"settings":{},"mode":"review","items":[],"running":false})", "session"},
      {"items not a list", R"({"settings":{},"mode":"review","items":{},"running":false})",
       "items"},
  };
  // The session is not in this list because a queue without one is accepted and reads as an empty
  // name.
  for (const char* key : {"settings", "mode", "items", "running"}) {
    json q = queue_with(full_item());
    q.erase(key);
    cases.push_back({std::string("queue without ") + key, q.dump(), key});
  }
  // Kept in a named variable because items() refers to the object it is called on; a temporary
  // could be gone before the loop reads it. full_item holds no stamps, so this loop demands only
  // the required keys.
  const json every_key = full_item();
  for (const auto& [key, value] : every_key.items()) {
    json item = full_item();
    item.erase(key);
    cases.push_back({"item without " + key, queue_with(item).dump(), key});
  }
  // Values just outside what each field takes: 4294967296 is 2^32, one more than a 32-bit id
  // holds; 1e300 is a valid double but far above the largest float, about 3.4e38; and 1 does not
  // pass for true. The message must name the item's key, also when the fault lies inside a stamp
  // object.
  const std::vector<std::pair<std::string, json>> wrong = {
      {"id", "1"},          {"id", 4294967296},     {"id", 1.5},
      {"kind", "document"}, {"status", "paused"},   {"progress", "1"},
      {"progress", 1e300},  {"inBytes", -1},        {"keep", 1},
      {"error", nullptr},   {"sourceVersion", "v"}, {"outputVersion", json::parse(R"({"len":1})")}};
  for (const auto& [key, value] : wrong) {
    json item = full_item();
    item[key] = value;
    cases.push_back({"item " + key + " = " + value.dump(), queue_with(item).dump(), key});
  }
  {
    // A json object cannot hold one key twice, so the repeat is spliced in as text: the item's
    // closing brace is cut off and a second "keep" is appended with a new brace.
    const std::string item = full_item().dump();
    cases.push_back({"repeated item key",
                     R"({"settings":{},"mode":"review","running":false,"items":[)" +
                         item.substr(0, item.size() - 1) + R"(,"keep":false}]})",
                     "keep"});
  }
  for (const auto& c : cases) {
    auto q = parse_convert_queue(c.text);
    // Stops at the first text that is accepted, since the lines below need an error to look at.
    ASSERT_FALSE(q) << c.name;
    EXPECT_FALSE(q.error().message.empty()) << c.name;
    EXPECT_NE(q.error().message.find(c.said), std::string::npos)
        << c.name << ": " << q.error().message;
  }
}

TEST(ConvertRecords, QueueFileMissingEmptyOversizedOrAFolder) {
  TempDir dir;
  const std::string path = dir / "convert-queue.json";
  auto none = read_convert_queue_file(path);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  write_text(path, "");
  auto empty = read_convert_queue_file(path);
  ASSERT_FALSE(empty);
  EXPECT_FALSE(empty.error().message.empty());

  // Refused by its size as read, before the parser sees any of it; the file stays.
  ASSERT_EQ(::truncate(path.c_str(), off_t(kMaxConvertQueueBytes + 1)), 0);
  // The file was grown from empty to 67108865 zero bytes, one more than 64 MiB. Zero bytes are not
  // JSON either, so the check for the size message is what tells this refusal from a parse error.
  auto large = read_convert_queue_file(path);
  ASSERT_FALSE(large);
  EXPECT_NE(large.error().message.find("太大"), std::string::npos) << large.error().message;
  EXPECT_EQ(std::filesystem::file_size(path), kMaxConvertQueueBytes + 1);

  // A folder under the given path must be an error and not count as a missing file, which would
  // read as no batch.
  const std::string folder = dir / "as-folder";
  std::filesystem::create_directory(folder);
  EXPECT_FALSE(read_convert_queue_file(folder));
}

TEST(ConvertRecords, AFailedWriteLeavesTheOldFileAndNoTemporaryFile) {
  TempDir dir;
  // The rename fails: a folder with content stands under the queue's name.
  const std::string path = dir / "convert-queue.json";
  std::filesystem::create_directory(path);
  write_text(path + "/inside", "kept");
  EXPECT_FALSE(convert_queue_json(sample_queue(), path));
  EXPECT_EQ(read_text(path + "/inside"), "kept");
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    names.push_back(e.path().filename().string());
  // The queue's own name is the only entry left, so the temporary file made beside it was removed
  // after the failed rename. With a single expected name the listing order does not matter.
  EXPECT_EQ(names, std::vector<std::string>{"convert-queue.json"});

  // A folder that does not exist: an error value, nothing made.
  EXPECT_FALSE(convert_queue_json(sample_queue(), dir / "gone/convert-queue.json"));

  // Over an earlier batch: the new one replaces it whole.
  const std::string file = dir / "q.json";
  ASSERT_TRUE(convert_queue_json(sample_queue(), file));
  // A batch too large for the reader is not written: the old file stays readable.
  ConvertQueue huge = sample_queue();
  // This text alone fills the whole limit, so the JSON around it pushes the total over.
  huge.items[0].error.assign(kMaxConvertQueueBytes, 'e');
  auto refused = convert_queue_json(huge, file);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("太大"), std::string::npos);
  EXPECT_EQ(read_text(file), convert_queue_text(sample_queue()));
  // Much shorter than the batch before it, so any old bytes left behind the new text would break
  // the comparison.
  ConvertQueue smaller;
  smaller.session = "x";
  ASSERT_TRUE(convert_queue_json(smaller, file));
  EXPECT_EQ(read_text(file), convert_queue_text(smaller));
}

TEST(ConvertRecords, ValuesJsonCannotHoldAreNeverWritten) {
  ConvertQueue q;
  ConvertItem i;
  i.progress = std::numeric_limits<float>::quiet_NaN();
  q.items.push_back(i);
  q.settings.video_factor = std::numeric_limits<double>::quiet_NaN();
  const std::string text = convert_queue_text(q);
  // No stamp is set here, so a null could only stand for one of the two NaN numbers, and the
  // reader refuses null for a number. They come back as 0 for progress and the default 0.6 for the
  // factor.
  EXPECT_EQ(text.find("null"), std::string::npos) << text;
  auto back = parse_convert_queue(text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->items[0].progress, 0.0f);
  EXPECT_EQ(back->settings.video_factor, 0.6);
}

TEST(ConvertRecords, SettingsAreNormalised) {
  struct Case {
    ConvertSettings in;
    ConvertSettings want;
  };
  const auto s = [](std::uint8_t q, std::string fmt, std::uint32_t kbps, double factor) {
    ConvertSettings out;
    out.image_quality = q;
    out.audio_fmt = std::move(fmt);
    out.audio_kbps = kbps;
    out.video_factor = factor;
    return out;
  };
  // Each row pairs an input with its result. Values outside a range move to the nearest end, so
  // quality 0 becomes 30 and 255 becomes 100, while values exactly on a limit stay. The format
  // match is case-sensitive: "MP3" turns into "m4a".
  const Case cases[] = {
      {s(85, "m4a", 192, 0.6), s(85, "m4a", 192, 0.6)},
      {s(0, "mp3", 0, 0.0), s(30, "mp3", 64, 0.2)},
      {s(255, "MP3", 4000000000u, 7.5), s(100, "m4a", 320, 1.0)},
      {s(30, "ogg", 64, 0.2), s(30, "m4a", 64, 0.2)},
      {s(100, "", 320, 1.0), s(100, "m4a", 320, 1.0)},
      {s(50, "mp3", 128, -1.0), s(50, "mp3", 128, 0.2)},
      {s(50, "mp3", 128, std::nan("")), s(50, "mp3", 128, 0.6)},
  };
  for (const auto& c : cases) {
    ConvertSettings in = c.in;
    // Compat is not the default goal, so the comparison would notice a normalisation that reset
    // it.
    in.goal = ConvertGoal::Compat;
    ConvertSettings want = c.want;
    want.goal = ConvertGoal::Compat;
    EXPECT_EQ(normalize_convert_settings(in), want) << c.in.audio_fmt << " " << c.in.video_factor;
  }
}

TEST(ConvertRecords, TokensAndOutputNames) {
  const std::regex token(R"(\d+-\d+-\d+)");
  const std::string a = batch_token(), b = batch_token();
  EXPECT_TRUE(std::regex_match(a, token)) << a;
  EXPECT_NE(a, b);
  EXPECT_TRUE(a.starts_with(std::to_string(::getpid()) + "-"));

  const std::regex out(R"(/home/u/Photos/\.twconv-\d+-\d+-\d+\.jpg)");
  const std::string o1 = convert_output_path("/home/u/Photos/a.png", "jpg");
  const std::string o2 = convert_output_path("/home/u/Photos/a.png", "jpg");
  EXPECT_TRUE(std::regex_match(o1, out)) << o1;
  // Same source and extension, yet different names, because each call takes a new token.
  EXPECT_NE(o1, o2);
  EXPECT_TRUE(convert_output_path("a.wav", "m4a").starts_with(".twconv-"));
  EXPECT_TRUE(convert_output_path("/a.wav", "m4a").starts_with("/.twconv-"));
  // The byte 0xFF never occurs in valid UTF-8; it becomes the three bytes of U+FFFD, in the folder
  // part of the path as well.
  EXPECT_TRUE(convert_output_path("/x\xff/a.wav", "m4a").starts_with("/x\xEF\xBF\xBD/.twconv-"));

  EXPECT_EQ(convert_queue_lock_path("/d/tarnwright/convert-queue.json"),
            "/d/tarnwright/convert-queue.lock");
}

TEST(ConvertRecords, ResultAndStateForms) {
  ConvertPlan plan;
  plan.queue = sample_queue();
  plan.left_out = {{"/a/notes.txt", "不是圖片、音樂或影片"}, {"/a/dir", "不是檔案"}};
  EXPECT_EQ(to_json_text(convert_plan_json(plan)),
            R"({"items":[{"src":"/home/u/相片/a.png","kind":"image","ext":"jpg","inBytes":204800},)"
            R"({"src":"/m/b.flac","kind":"audio","ext":"mp3","inBytes":0}],)"
            R"("leftOut":[["/a/notes.txt","不是圖片、音樂或影片"],["/a/dir","不是檔案"]]})");

  EXPECT_EQ(to_json_text(convert_state_json(nullptr, false)), "null");
  const std::string state = to_json_text(convert_state_json(&plan.queue, true));
  EXPECT_TRUE(state.ends_with(R"("running":true,"readOnly":true})")) << state;
  // Cutting the readOnly ending and closing the object again must give the queue file's exact
  // text, so the two forms cannot drift apart.
  EXPECT_EQ(state.substr(0, state.size() - std::string(R"(,"readOnly":true})").size()) + "}",
            convert_queue_text(plan.queue));
}

TEST(ConvertRecords, OpenAndSettledStatuses) {
  ConvertQueue q;
  EXPECT_FALSE(has_open_items(q));
  // Walks the statuses by number, which relies on the name table having the enumeration's order.
  // Numbers 0 to 2 are pending, running and done; from 3 (applied) on the batch counts as settled.
  // The list is replaced on each pass, so one item alone decides the answer.
  for (std::size_t s = 0; s < kConvertStatusNames.size(); ++s) {
    ConvertItem i;
    i.status = static_cast<ConvertStatus>(s);
    q.items = {i};
    EXPECT_EQ(has_open_items(q), s <= 2) << kConvertStatusNames[s];
    EXPECT_EQ(convert_status_of(kConvertStatusNames[s]), i.status);
  }
  EXPECT_FALSE(convert_status_of("Pending"));
}

}  // namespace
}  // namespace tw::media
