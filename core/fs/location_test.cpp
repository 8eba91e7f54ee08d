/*
 * Drives path texts through `classify_path` and `resolve` and checks which backend, path or error
 * comes out, without a real server. Tests of remote texts put fake resolvers into a
 * `BackendRegistry` and compare the returned backend by pointer to prove which resolver answered.
 * The fakes record the key and window they are given, ask a question through the context, or block
 * until the cancel token is raised, so a test can stop an opening at a known step. The broad table
 * of texts is read from a JSON file in the source tree, while special cases stand inside their
 * tests.
 */
#include "core/fs/location.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "base/io_kind.h"
#include "base/json.h"
#include "core/fs/local_backend.h"

namespace tw::fs {
namespace {

using namespace std::chrono_literals;

// A remote-like backend that answers nothing; the resolver tests only look at which one comes
// back.
class NoBackend : public FileBackend {
 public:
  BackendCaps capabilities() const override { return {}; }
  Result<DirIteratorPtr> read_dir(std::string_view, const CancelToken&) override { return no(); }
  Result<ItemMeta> stat(std::string_view, bool, const CancelToken&) override { return no(); }
  Result<ItemStamp> version_stamp(std::string_view, const CancelToken&) override { return no(); }
  Result<OpenedFile> open_read(std::string_view, std::uint64_t, const CancelToken&) override {
    return no();
  }
  Result<BackendWriterPtr> create_write(std::string_view, bool, const CancelToken&) override {
    return no();
  }
  Result<void> create_dir(std::string_view, const CancelToken&) override { return no(); }
  Result<void> remove_file(std::string_view, const CancelToken&) override { return no(); }
  Result<void> remove_tree(std::string_view, const CancelToken&) override { return no(); }
  Result<void> rename(std::string_view, std::string_view, RenameMode, const CancelToken&) override {
    return no();
  }
  Result<void> set_modified(std::string_view, FileTime, const CancelToken&) override {
    return no();
  }

 private:
  // The bare `std::unexpected<Error>` converts to a `Result` of whatever type, so this one helper
  // can end overrides with different return types.
  static std::unexpected<Error> no() { return fail("none"); }
};

// Records what it is asked to open and hands out one backend.
class RecordingResolver : public BackendResolver {
 public:
  // The key and window are recorded before `fail_with` is looked at, so a failed opening counts in
  // `keys` as well.
  Result<FileBackendPtr> open(const vpath::RemoteKey& key, OpContext& ctx) override {
    keys.push_back(key);
    windows.push_back(ctx.window);
    if (fail_with) return std::unexpected(*fail_with);
    return backend;
  }
  std::vector<vpath::RemoteKey> keys;
  std::vector<std::string> windows;
  std::optional<Error> fail_with;
  // One object for the resolver's whole life: a test that finds this same pointer in the result
  // knows the answer came from here.
  FileBackendPtr backend = std::make_shared<NoBackend>();
};

// An unknown word marks the test as failed but does not stop it; the returned Invalid only lets
// the row run on.
LocationKind kind_from_text(const std::string& text) {
  static const std::pair<std::string_view, LocationKind> kKinds[] = {
      {"Local", LocationKind::Local},     {"Archive", LocationKind::Archive},
      {"Remote", LocationKind::Remote},   {"Foreign", LocationKind::Foreign},
      {"Invalid", LocationKind::Invalid},
  };
  for (auto [name, kind] : kKinds)
    if (name == text) return kind;
  ADD_FAILURE() << "unknown kind " << text;
  return LocationKind::Invalid;
}

// A file that cannot be opened leaves the text empty, and empty text is no JSON, so the parse
// throws instead of handing back zero rows.
json location_rows() {
  std::ifstream in(std::string(TW_SOURCE_DIR) + "/testdata/paths/locations.json");
  std::stringstream text;
  text << in.rdbuf();
  return json::parse(text.str());
}

TEST(Location, EveryFormClassifiesAndResolvesAsTheTableSays) {
  BackendRegistry reg;
  auto remote = std::make_shared<RecordingResolver>();
  // All five schemes share one resolver, so a single backend pointer is the right answer for a
  // remote row of whichever scheme.
  for (auto kind : {vpath::RemoteKind::Sftp, vpath::RemoteKind::Dav, vpath::RemoteKind::Davs,
                    vpath::RemoteKind::Ftp, vpath::RemoteKind::Ftps})
    reg.register_resolver(kind, remote);
  const json rows = location_rows();
  // With no rows the loop below would check nothing and still pass.
  ASSERT_FALSE(rows.empty());
  for (const json& row : rows) {
    ASSERT_EQ(row["fn"], "classify_path") << row.dump();
    const std::string input = row["input"];
    const LocationKind want = kind_from_text(row["expected"]["kind"]);
    const Location where = classify_path(input);
    EXPECT_EQ(where.kind, want) << input;
    // `remote` is set for more than the Remote kind: an archive held on a server and a server text
    // that does not parse have it too. A row without "server" expects it to be absent.
    EXPECT_EQ(where.remote.has_value(), row["expected"].value("server", false)) << input;

    OpContext ctx;
    // Takes the text, not `where`, so the seam classifies it again by itself and the two readings
    // must agree.
    auto at = resolve(reg, input, ctx);
    switch (want) {
      case LocationKind::Local:
      case LocationKind::Archive:
      case LocationKind::Remote:
        ASSERT_TRUE(at) << input << ": " << at.error().message;
        EXPECT_EQ(at->kind, want) << input;
        // What the path means depends on the kind: the normalised text for a local row, the path
        // inside the innermost archive for an archive row, the decoded names joined by '/' for a
        // remote one.
        EXPECT_EQ(at->path, row["expected"]["path"]) << input;
        if (want == LocationKind::Local) {
          EXPECT_EQ(at->backend, reg.local()) << input;
        } else if (want == LocationKind::Remote) {
          EXPECT_EQ(at->backend, remote->backend) << input;
        } else {
          // No archive resolver is registered in this test, so the registry's own one answers,
          // with a backend that cannot even list.
          EXPECT_FALSE(at->backend->capabilities().offers(BackendOp::List)) << input;
        }
        break;
      case LocationKind::Foreign:
        // Named nothing here: the local backend's invalid-path error.
        ASSERT_FALSE(at) << input;
        EXPECT_EQ(at.error().os_code, bad_local_path_error().os_code) << input;
        break;
      case LocationKind::Invalid:
        // A text is Invalid for several reasons (an address that does not parse, an unknown
        // scheme, too many archives), each with its own error, so only the failure itself is
        // checked.
        EXPECT_FALSE(at) << input;
        break;
    }
  }
}

// Commands that serve no archive refuse by the depth, also for texts the seam cannot resolve.
TEST(Location, ArchiveDepthCountsEveryArchiveEnteredWhateverTheKind) {
  // The count is taken from the whole text before its kind is settled. An escaped "%3E" is part of
  // a name and adds nothing, a foreign base still counts its '>', and the last row has nine, one
  // above `kMaxArchiveDepth`, so it is Invalid yet reports 9.
  const struct {
    std::string_view text;
    std::size_t depth;
  } cases[] = {
      {"/d/a", 0},
      {"sftp://h/x%3Ey", 0},
      {"/d/a.zip>", 1},
      {"/d/a.zip>/b.zip>c", 2},
      {"sftp://h/a.zip>/b", 1},
      {"\\\\srv\\s\\a.zip>x", 1},
      {"x.zip>/d", 1},
      {"/a>b>c>d>e>f>g>h>i>j", 9},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_path(c.text).archive_depth, c.depth) << c.text;
}

TEST(Location, RefusalsCarryTheirKindsAndTexts) {
  // With no resolver registered, a well-formed server text gets as far as the resolver lookup and
  // fails there. Port 0 fails earlier, when the address is parsed, so that row carries the
  // parser's message. "DAVS" comes back as "davs" because the message is built from the scheme's
  // kind, not from the typed text.
  BackendRegistry empty;
  struct Case {
    std::string in, text;
    std::string_view kind;
  } cases[] = {
      {"sftp://nas:0/", "遠端連接埠無效", io_kind::kInvalidInput},
      {"ftp://nas/", "尚未支援此通訊協定:ftp", io_kind::kUnsupported},
      {"DAVS://nas/x", "尚未支援此通訊協定:davs", io_kind::kUnsupported},
      {"//srv/share", bad_local_path_error().message, io_kind::kInvalidInput},
      {"\\\\srv\\share", bad_local_path_error().message, io_kind::kInvalidInput},
  };
  for (const auto& c : cases) {
    OpContext ctx;
    auto r = resolve(empty, c.in, ctx);
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error().message, c.text) << c.in;
    EXPECT_EQ(r.error().kind, c.kind) << c.in;
  }
}

TEST(Location, RemoteTextsReachTheirResolverWithKeyWindowAndDecodedPath) {
  BackendRegistry reg;
  auto dav = std::make_shared<RecordingResolver>();
  reg.register_resolver(vpath::RemoteKind::Davs, dav);
  // The fields are given by position: cancel token, asker, window, and in later tests the
  // registry. The empty token is never raised.
  OpContext ctx{{}, nullptr, "viewer-2"};
  auto r = resolve(reg, "davs://nas/a%20b/c", ctx);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->path, "/a b/c");
  ASSERT_EQ(dav->keys.size(), 1u);
  // The text names neither user nor port: the user stays absent and the port is filled in as 443
  // while parsing, so a resolver gets a complete key.
  EXPECT_EQ(dav->keys[0], (vpath::RemoteKey{std::nullopt, "nas", 443, vpath::RemoteKind::Davs}));
  EXPECT_EQ(dav->windows, std::vector<std::string>{"viewer-2"});

  // An opening failure is the answer, unchanged.
  dav->fail_with = Error("連線失敗", "custom");
  r = resolve(reg, "davs://nas/x", ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "連線失敗");
  EXPECT_EQ(r.error().kind, "custom");
}

TEST(Location, ArchiveBackendLacksEveryOperationAndSaysSo) {
  BackendRegistry reg;
  OpContext ctx;
  // The archive file need not exist: resolving its local path only picks the local backend and
  // does not look at the disk.
  auto at = resolve(reg, "/home/a/x.zip>/d", ctx);
  ASSERT_TRUE(at);
  FileBackend& b = *at->backend;
  const BackendCaps caps = b.capabilities();
  EXPECT_FALSE(caps.is_local_fs);
  EXPECT_FALSE(caps.can_rename);
  EXPECT_NE(b.location_id(), 0u);
  for (auto op :
       {BackendOp::List, BackendOp::Stat, BackendOp::Read, BackendOp::Write, BackendOp::MakeDir,
        BackendOp::Remove, BackendOp::Rename, BackendOp::SetModified, BackendOp::Walk}) {
    auto r = require_op(caps, op);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, kArchiveNotBuiltText);
    EXPECT_EQ(r.error().kind, io_kind::kUnsupported);
  }
  // Calls the operations directly, without `require_op`, so a caller that skips the capability
  // check still gets the same text.
  const std::vector<Error> answers = {
      b.read_dir("/d", {}).error(),
      b.stat("/d", false, {}).error(),
      b.version_stamp("/d", {}).error(),
      b.open_read("/d/f", 0, {}).error(),
      b.create_write("/d/f", false, {}).error(),
      b.create_dir("/d/n", {}).error(),
      b.remove_file("/d/f", {}).error(),
      b.remove_tree("/d", {}).error(),
      b.rename("/d/a", "/d/b", RenameMode::Replace, {}).error(),
      b.set_modified("/d", 0, {}).error(),
      b.real_path("/d", false, {}).error(),
      b.make_dir("/d/n", {}).error(),
      b.rename_item("/d/a", "b", {}).error(),
      b.recycle("/d/a", {}).error(),
      b.canonicalize("/d", {}).error(),
  };
  for (const Error& e : answers) EXPECT_EQ(e.message, kArchiveNotBuiltText);
}

// Puts every question to the test: answers with `answer`, or waits until the token is raised
// when there is none.
class ScriptedAsker : public AskDelegate {
 public:
  // `waiting` is raised before the sleep, so a test that sees it knows the question has arrived
  // and can cancel. Running out the 60 seconds also answers with the cancelled error, so the
  // callers must bound their own wait more tightly to tell the two apart.
  Result<json> ask(std::string_view kind, const json& question,
                   const CancelToken& cancel) override {
    asked.push_back(std::string(kind) + " " + question.dump());
    if (answer) return *answer;
    waiting = true;
    cancel.sleep_for(60s);
    return fail(cancelled_error());
  }
  std::optional<json> answer;
  std::vector<std::string> asked;
  // Atomic because the opening's thread sets it while the test's thread polls it.
  std::atomic<bool> waiting{false};
};

// Opens a connection the way a server's resolver does: asks whether to trust the host key,
// then connects, which may take until the token is raised.
class HostKeyResolver : public BackendResolver {
 public:
  // There are two places to wait, the question and then the slow connection. `TW_TRY` passes a
  // failed question on unchanged, so a cancelled one stays recognisable as cancelled, and any
  // answer other than a plain `true` counts as distrust.
  Result<FileBackendPtr> open(const vpath::RemoteKey& key, OpContext& ctx) override {
    json trust = TW_TRY(ctx.ask("host-key", {{"host", key.host}, {"fingerprint", "SHA256:x"}}));
    if (trust != true) return fail("主機金鑰未被信任");
    if (slow_connect) {
      connecting = true;
      if (ctx.cancel.sleep_for(60s)) return fail(cancelled_error());
    }
    return backend;
  }
  // A plain bool is enough as long as it is set before the opening's thread starts; `connecting`
  // changes while that thread runs and has to be atomic.
  bool slow_connect = false;
  std::atomic<bool> connecting{false};
  FileBackendPtr backend = std::make_shared<NoBackend>();
};

TEST(Location, OpeningAConnectionAsksThroughTheContext) {
  BackendRegistry reg;
  auto resolver = std::make_shared<HostKeyResolver>();
  reg.register_resolver(vpath::RemoteKind::Ftps, resolver);

  ScriptedAsker asker;
  asker.answer = true;
  OpContext ctx{{}, &asker, "main"};
  auto r = resolve(reg, "ftps://nas/d", ctx);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->backend, resolver->backend);
  // The dumped object has its keys in alphabetical order, so "fingerprint" precedes "host"
  // although the resolver names the host first.
  EXPECT_EQ(asker.asked,
            std::vector<std::string>{R"(host-key {"fingerprint":"SHA256:x","host":"nas"})"});

  // `resolve` calls the resolver anew each time and keeps no earlier backend, so the changed
  // answer takes effect at once.
  asker.answer = false;
  EXPECT_EQ(resolve(reg, "ftps://nas/d", ctx).error().message, "主機金鑰未被信任");

  // Nobody to ask: the question cannot be answered, and the opening gives up.
  OpContext alone;
  auto unasked = resolve(reg, "ftps://nas/d", alone);
  ASSERT_FALSE(unasked);
  EXPECT_TRUE(is_cancelled(unasked.error()));
}

TEST(Location, TheTokenCancelsAnOpeningThatWaitsForAnAnswerOrAServer) {
  BackendRegistry reg;
  auto resolver = std::make_shared<HostKeyResolver>();
  reg.register_resolver(vpath::RemoteKind::Ftps, resolver);

  // Waiting for the user's answer.
  {
    ScriptedAsker asker;
    CancelSource source;
    OpContext ctx{source.token(), &asker, "main"};
    // Runs on a thread of its own because the call blocks until the token is raised. `opening` is
    // declared after the asker, source and context it refers to: its destructor waits for the
    // thread, so they outlive the call even when an assertion leaves the block early.
    auto opening = std::async(std::launch::async, [&] { return resolve(reg, "ftps://nas/", ctx); });
    while (!asker.waiting) std::this_thread::yield();
    source.cancel();
    // Ten seconds is well below the fake's 60, so a cancel that failed to wake the sleeper shows
    // up here instead of passing later as a timeout with the same error.
    ASSERT_EQ(opening.wait_for(10s), std::future_status::ready);
    auto r = opening.get();
    ASSERT_FALSE(r);
    EXPECT_TRUE(is_cancelled(r.error()));
  }
  // Waiting for the server.
  {
    ScriptedAsker asker;
    // With the answer ready the question returns at once, and the opening goes on to wait in the
    // slow connection.
    asker.answer = true;
    resolver->slow_connect = true;
    CancelSource source;
    OpContext ctx{source.token(), &asker, "main"};
    auto opening = std::async(std::launch::async, [&] { return resolve(reg, "ftps://nas/", ctx); });
    while (!resolver->connecting) std::this_thread::yield();
    source.cancel();
    ASSERT_EQ(opening.wait_for(10s), std::future_status::ready);
    auto r = opening.get();
    ASSERT_FALSE(r);
    EXPECT_TRUE(is_cancelled(r.error()));
  }
  // A raised token resolves nothing, not even a local path.
  CancelSource raised;
  raised.cancel();
  OpContext ctx{raised.token()};
  EXPECT_TRUE(is_cancelled(resolve(reg, "/home", ctx).error()));
}

// Each program's registry travels with its work: two registries in one process never see each
// other's servers, and work without one knows no server.
TEST(Location, TheContextsRegistryDecides) {
  auto first = std::make_shared<BackendRegistry>();
  auto second = std::make_shared<BackendRegistry>();
  auto resolver = std::make_shared<RecordingResolver>();
  first->register_resolver(vpath::RemoteKind::Sftp, resolver);

  OpContext ctx{{}, nullptr, "main", first};
  auto r = resolve("sftp://nas/d", ctx);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->backend, resolver->backend);
  EXPECT_EQ(resolve("/home", ctx)->backend, first->local());

  // The null registry takes the other branch of `resolve`, which works on a temporary registry
  // without servers, and must give the same results as the empty `second`.
  for (auto registry : {second, std::shared_ptr<BackendRegistry>()}) {
    OpContext other{{}, nullptr, "main", registry};
    EXPECT_EQ(resolve("sftp://nas/d", other).error().message, "尚未支援此通訊協定:sftp");
    EXPECT_TRUE(resolve("/home", other)) << "local paths resolve with any registry";
  }
  // Still the one opening from the first context: the two refused texts never reached this
  // resolver.
  EXPECT_EQ(resolver->keys.size(), 1u);
}

}  // namespace
}  // namespace tw::fs
