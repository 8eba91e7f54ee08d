#include "core/fs/place.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/json.h"

namespace tw::fs {
namespace {

void expect_same_location(const Location& got, const Location& want, std::string_view what) {
  EXPECT_EQ(got.kind, want.kind) << what;
  EXPECT_EQ(got.text, want.text) << what;
  EXPECT_EQ(got.inner, want.inner) << what;
  EXPECT_EQ(got.remote, want.remote) << what;
  EXPECT_EQ(got.archive_depth, want.archive_depth) << what;
}

// A place read once resolves to what its text resolves to, in every form of the seam's table, and
// carries the server address that reading the whole text as one gives (or why it is none).
TEST(Place, ResolvesAsItsTextDoesInEveryForm) {
  std::ifstream in(std::string(TW_SOURCE_DIR) + "/testdata/paths/locations.json");
  std::stringstream body;
  body << in.rdbuf();
  const json rows = json::parse(body.str());
  ASSERT_FALSE(rows.empty());
  BackendRegistry reg;
  for (const json& row : rows) {
    const std::string input = row["input"];
    const Place place = Place::parse(input);
    EXPECT_EQ(place.text, input);
    EXPECT_EQ(place.normal, vpath::normalize_path_text(input)) << input;
    expect_same_location(place.where, classify_path(input), input);
    if (!vpath::split_remote_scheme(vpath::trim_spaces(input))) {
      EXPECT_EQ(place.server(), nullptr) << input;
      EXPECT_FALSE(place.where.server_error) << input;
    } else if (auto url = vpath::parse_remote_url(input)) {
      ASSERT_NE(place.server(), nullptr) << input;
      EXPECT_EQ(*place.server(), *url) << input;
      EXPECT_EQ(place.server_key(), (vpath::RemoteKey{url->user, url->host, url->port, url->kind}))
          << input;
    } else {
      EXPECT_EQ(place.server(), nullptr) << input;
      ASSERT_TRUE(place.where.server_error) << input;
      EXPECT_EQ(place.where.server_error->message, url.error().message) << input;
    }
    OpContext a, b;
    auto by_text = resolve(reg, input, a);
    auto by_place = resolve(reg, place, b);
    ASSERT_EQ(by_text.has_value(), by_place.has_value()) << input;
    if (by_text) {
      EXPECT_EQ(by_place->kind, by_text->kind) << input;
      EXPECT_EQ(by_place->path, by_text->path) << input;
    } else {
      EXPECT_EQ(by_place.error().message, by_text.error().message) << input;
    }
  }
}

// A child carries its parent's reading over only where that gives what reading the joined text
// would: a name holding a separator, a '>' or a step up must be read afresh.
TEST(Place, ChildIsWhatTheJoinedTextReadsAs) {
  const struct {
    std::string_view parent, name, normal;
  } cases[] = {
      {"/d/", "a", "/d/a"},
      {"/", "a b ", "/a b "},
      {"/d/x.zip>", "a", "/d/x.zip>/a"},
      {"/d/x.zip>/in/", "a", "/d/x.zip>/in/a"},
      {"/d/x.zip>/b.zip>/c", "e", "/d/x.zip>/b.zip>/c/e"},
      {"/d", "x.zip>in", "/d/x.zip>in"},
      {"/d/e", "..", "/d/e/.."},
      {"/d", "a/b", "/d/a/b"},
      {"sftp://h/d", "a b", "sftp://h/d/a%20b"},
  };
  for (const auto& c : cases) {
    const Place child = Place::parse(c.parent).child(c.name);
    const std::string what = std::string(c.parent) + " + " + std::string(c.name);
    EXPECT_EQ(child.normal, c.normal) << what;
    expect_same_location(child.where, classify_path(child.normal), what);
  }
}

}  // namespace
}  // namespace tw::fs
