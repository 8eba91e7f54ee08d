#include "core/fs/backend.h"

#include <gtest/gtest.h>

#include "base/io_kind.h"
#include "base/testing/temp_dir.h"
#include "core/fs/local_backend.h"

namespace tw::fs {
namespace {

// A remote-like backend that has nothing of its own beyond what every backend must have, so
// the defaults show.
class BareBackend : public FileBackend {
 public:
  explicit BareBackend(std::uint64_t id = 7) : id_(id) {}
  std::uint64_t location_id() const override { return id_; }
  BackendCaps capabilities() const override { return {std::chrono::seconds(1)}; }
  Result<DirIteratorPtr> read_dir(std::string_view, const CancelToken&) override {
    return fail("none");
  }
  Result<ItemMeta> stat(std::string_view, bool) override { return fail("none"); }
  Result<ItemStamp> version_stamp(std::string_view) override { return fail("none"); }
  Result<OpenedFile> open_read(std::string_view, std::uint64_t) override { return fail("none"); }
  Result<BackendWriterPtr> create_write(std::string_view, bool) override { return fail("none"); }
  Result<void> create_dir(std::string_view) override { return fail("none"); }
  Result<void> remove_file(std::string_view) override { return fail("none"); }
  Result<void> remove_tree(std::string_view) override { return fail("none"); }
  Result<void> rename(std::string_view, std::string_view) override { return fail("none"); }
  Result<void> set_modified(std::string_view, FileTime) override { return fail("none"); }
  Result<void> walk(std::string_view, const WalkVisitor&, const CancelToken&) override {
    return fail("none");
  }

 private:
  std::uint64_t id_;
};

class NullResolver : public BackendResolver {
 public:
  Result<FileBackendPtr> open(const vpath::RemoteKey&, OpContext&) override { return nullptr; }
};

TEST(BackendRegistry, RegisteringAgainReleasesTheEarlierResolver) {
  BackendRegistry reg;
  auto first = std::make_shared<NullResolver>();
  std::weak_ptr<NullResolver> watch = first;
  reg.register_resolver(vpath::RemoteKind::Ftp, std::move(first));
  auto second = std::make_shared<NullResolver>();
  reg.register_resolver(vpath::RemoteKind::Ftp, second);
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(reg.resolver(vpath::RemoteKind::Ftp), second);
  EXPECT_EQ(reg.resolver(vpath::RemoteKind::Ftps), nullptr);
}

class ListIterator : public DirIterator {
 public:
  explicit ListIterator(int n) : left_(n) {}
  std::optional<Result<DirItem>> next() override {
    if (left_ == 0) return std::nullopt;
    return Result<DirItem>(DirItem{"item" + std::to_string(left_--), {}});
  }

 private:
  int left_;
};

TEST(Cancellable, YieldsOneCancelledErrorThenEnds) {
  CancelSource source;
  auto it = cancellable(std::make_unique<ListIterator>(5), source.token());
  auto a = it->next(), b = it->next();
  ASSERT_TRUE(a && *a && b && *b);
  source.cancel();
  auto c = it->next();
  ASSERT_TRUE(c && !*c);
  EXPECT_TRUE(is_cancelled(c->error()));
  EXPECT_EQ(c->error().message, kCancelledText);
  EXPECT_FALSE(it->next());

  // Never cancelled: every item, then the end.
  auto all = cancellable(std::make_unique<ListIterator>(2), CancelToken());
  int n = 0;
  while (auto x = all->next()) n += x->has_value();
  EXPECT_EQ(n, 2);
}

TEST(FileBackendDefaults, WhatABackendWithoutItsOwnAnswers) {
  BareBackend b;
  EXPECT_EQ(b.probe_writable("/", true).value(), Tristate::Unknown);
  EXPECT_FALSE(b.recycle_available("/x"));
  EXPECT_FALSE(b.names_fold_case("/"));
  EXPECT_TRUE(b.is_network_path("/"));
  EXPECT_EQ(b.seek_penalty("/"), Tristate::Unknown);
  EXPECT_FALSE(b.parallel_scan());
  EXPECT_EQ(b.recycle("/x").error().message, "no recycle bin");
  EXPECT_TRUE(b.recycle_many({}));
  RecycleItem one{"/x", {}};
  auto r = b.recycle_many({&one, 1});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "no recycle bin");
  EXPECT_EQ(r.error().kind, io_kind::kUnsupported);
}

TEST(FileBackendDefaults, CanonicalizeRebuildsComponentsWithoutAsking) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"/a//b/./c/../d", "\\a\\b\\c\\..\\d"},
      {"/", "\\"},
      {"./x/.", ".\\x"},
      {"a\\b//", "a\\b"},
      {"C:/x/./y", "C:\\x\\y"},
      {"", ""},
  };
  BareBackend b;
  for (const auto& c : cases) EXPECT_EQ(b.canonicalize(c.in).value(), c.out) << c.in;
}

TEST(UpdateSession, WithoutSessionsOfItsOwnEveryChangeLandsAtOnce) {
  tw::testing::TempDir dir;
  auto local = make_local_backend();
  EXPECT_FALSE(local->capabilities().batch_update);
  tw::testing::write_text(dir / "old", "x");
  ASSERT_TRUE(local->create_dir(dir / "tree"));
  tw::testing::write_text(dir / "tree/in", "y");

  auto session = local->begin_update({}).value();
  auto writer = session->create_write(dir / "new").value();
  ASSERT_TRUE(writer->write("data"));
  ASSERT_TRUE(writer->finish());
  EXPECT_EQ(tw::testing::read_text(dir / "new"), "data");  // before any commit
  ASSERT_TRUE(session->create_dir(dir / "made"));
  ASSERT_TRUE(session->remove(dir / "old"));
  ASSERT_TRUE(session->remove(dir / "tree"));  // a folder goes with what it holds
  EXPECT_TRUE(local->stat(dir / "made", false));
  EXPECT_FALSE(local->stat(dir / "old", false));
  EXPECT_FALSE(local->stat(dir / "tree", false));

  // An abort cannot take back what landed; the session is spent either way.
  session->abort();
  EXPECT_EQ(tw::testing::read_text(dir / "new"), "data");
  for (auto r : {session->create_write(dir / "late").error(),
                 session->create_dir(dir / "late").error(), session->commit({}).error()})
    EXPECT_EQ(r.message, kSessionClosedText);
  EXPECT_FALSE(local->stat(dir / "late", false));

  CancelSource cancelled;
  cancelled.cancel();
  EXPECT_TRUE(is_cancelled(local->begin_update(cancelled.token()).error()));
}

}  // namespace
}  // namespace tw::fs
