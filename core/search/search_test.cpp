/*
 * Runs search_place on a real temporary folder and on an in-memory backend standing behind an SFTP
 * address, and checks hits, truncation and errors from one table. The folder, backend and registry
 * are shared by the cases, while each builds its own query, cancel source and context.
 */
#include "core/search/search.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/testing/temp_dir.h"
#include "core/fs/location.h"
#include "core/listing/testing_backend.h"

namespace tw::search {
namespace {

// One entry for every place: a local folder goes to the local walk, a server folder through its
// backend within the server's bounds, and what the walk over a backend cannot do is refused.
TEST(SearchPlace, EachPlaceGoesToItsWalk) {
  tw::testing::TempDir dir;
  std::filesystem::create_directories(dir / "local");
  tw::testing::write_text(dir / "local/a.txt", "x");

  auto server = std::make_shared<listing::testing::MemoryBackend>();
  server->put("/r", listing::testing::MemoryBackend::folder());
  // One file more than the 3,000 a server search may return, so the server case must stop at the
  // bound and report itself truncated; the query's own limit of 5,000 would never be reached.
  for (int i = 0; i < 3001; ++i)
    server->put_listed("/r/f" + std::to_string(i) + ".txt",
                       listing::testing::MemoryBackend::file(1));
  auto registry = std::make_shared<fs::BackendRegistry>();
  registry->register_resolver(vpath::RemoteKind::Sftp,
                              std::make_shared<listing::testing::MemoryResolver>(server));

  const std::string local = dir / "local";
  const struct {
    const char* label;
    std::string root;
    bool ignore_files = false;
    bool cancelled = false;
    std::uint64_t hits = 0;
    bool truncated = false;
    std::string error;
  } cases[] = {
      {"local", local, false, false, 1},
      {"local with ignore files", local, true, false, 1},
      // The query asks for 5,000; a server gives at most 3,000.
      {"server", "sftp://h/r", false, false, 3000, true},
      {"server with ignore files", "sftp://h/r", true, false, 0, false,
       std::string(kIgnoreFilesNotBuiltText)},
      {"cancelled before the server is opened", "sftp://h/r", false, true, 0},
  };
  for (const auto& c : cases) {
    SearchQuery q;
    q.root = c.root;
    q.name = "*.txt";
    q.limit = 5000;
    q.respect_gitignore = c.ignore_files;
    CancelSource cancel;
    // Raised before the call, so opening the server's backend ends as cancelled. search_place
    // turns that into empty stats and not an error, which is why this case passes the success
    // check below and expects nothing scanned.
    if (c.cancelled) cancel.cancel();
    fs::OpContext op{cancel.token(), nullptr, {}, registry};
    std::vector<std::string> got;
    // The sink runs on the calling thread only, so the plain vector needs no lock.
    auto stats = search_place(q, fs::Place::parse(q.root), op,
                              [&](SearchHit&& hit) { got.push_back(hit.path); });
    if (!c.error.empty()) {
      ASSERT_FALSE(stats) << c.label;
      EXPECT_EQ(stats.error().message, c.error) << c.label;
      continue;
    }
    ASSERT_TRUE(stats) << c.label << ": " << stats.error().message;
    EXPECT_EQ(stats->hits, c.hits) << c.label;
    // The reported count must agree with the number of times the sink was called.
    EXPECT_EQ(got.size(), c.hits) << c.label;
    EXPECT_EQ(stats->truncated, c.truncated) << c.label;
    // The checks above let the test go on after a failure, so an empty list has to be ruled out
    // before its first element is read.
    if (c.root == local && !got.empty()) {
      EXPECT_EQ(got[0], local + "/a.txt") << c.label;
    }
    if (c.cancelled) {
      EXPECT_EQ(stats->scanned, 0u) << c.label;
    }
  }
}

}  // namespace
}  // namespace tw::search
